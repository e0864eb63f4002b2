// Runs one guest test program under the host platform and checks its results:
// first all ordinary cases in one run (status 0, last line "N passed, 0 failed"
// with N > 0), then every process case in a run of its own (exit status, and
// the texts expected on the debug console, on stderr and on stdout).
//
//   guest_test_runner [--timeout SECONDS] SPAWNHOST ROOT PROGRAM

#include "ChildGroup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct RunResult {
    bool timed_out = false;
    int status = -1; // the exit status, or 128 + signal number
    std::string out;
    std::string err;
    std::string console;
};

// One line of the guest's --list-death listing. An empty console, err or out means that stream is
// not checked; otherwise console and err need only occur somewhere in the stream, while out must
// equal all of it.
struct ProcessCase {
    std::string name;
    int status = 0;
    std::string console;
    std::string err;
    std::string out;
    std::vector<std::string> host_options;
};

// A file that cannot be opened reads as empty text, with no error raised.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds the parts of the command line that stay the same and a temporary folder of its own. Each
// run reuses the same three files in that folder, so runs must follow one another and a result is
// read into memory before the next run starts.
class Runner {
public:
    Runner(std::string host, std::string root, std::string program, std::chrono::seconds timeout)
        : m_host(std::move(host))
        , m_root(std::move(root))
        , m_program(std::move(program))
        , m_timeout(timeout)
    {
        // mkdtemp() writes the name it chose over the XXXXXX in place, so afterwards the string
        // holds the real path.
        std::string pattern = (fs::temp_directory_path() / "guest_test_XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            perror("mkdtemp");
            std::exit(2);
        }
        m_work_dir = pattern;
    }

    ~Runner()
    {
        std::error_code ignored;
        // The overload with an error code does not throw for a file it cannot remove, which a
        // destructor must not do.
        fs::remove_all(m_work_dir, ignored);
    }

    // Starts the host with the guest program in a forked child, polls it until it ends or the time
    // is up, then collects the exit status and the three files. A failure to fork ends the runner
    // with status 2; a failure in the child shows up as exit status 127.
    RunResult run(const std::vector<std::string>& guest_args,
        const std::vector<std::string>& host_options = {}) const
    {
        const fs::path console = m_work_dir / "console";
        const fs::path out = m_work_dir / "stdout";
        const fs::path err = m_work_dir / "stderr";
        std::vector<std::string> args
            = { m_host, "--root", m_root, "--display=headless", "--console", console.string() };
        // The position decides who gets an argument: those before the program are the host's,
        // those after it the guest's.
        args.insert(args.end(), host_options.begin(), host_options.end());
        args.push_back(m_program);
        args.insert(args.end(), guest_args.begin(), guest_args.end());

        // Creates the files as well as emptying them. The child opens stdout and stderr without
        // O_CREAT, so they must exist by then, and text from an earlier run must not count for
        // this one.
        for (const auto& path : { console, out, err })
            std::ofstream(path, std::ios::trunc);

        // The host dies with the runner, and its guests with the host.
        pid_t pid = test::fork_in_own_group();
        if (pid < 0) {
            perror("fork");
            std::exit(2);
        }
        if (pid == 0) {
            redirect("/dev/null", O_RDONLY, STDIN_FILENO);
            redirect(out.c_str(), O_WRONLY | O_TRUNC, STDOUT_FILENO);
            redirect(err.c_str(), O_WRONLY | O_TRUNC, STDERR_FILENO);
            // The pointers lead into the strings of args, which must stay unchanged until execv();
            // the null pointer marks the end of the list.
            std::vector<char*> argv;
            for (const auto& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // stderr is already redirected here, so this message is found in the err text of the
            // result.
            perror("execv");
            // Unlike exit(), _exit() does not flush the stdio buffers copied by the fork, so the
            // runner's pending output is not written a second time.
            _exit(127);
        }
        // From here on the group is ended on every way out of this function, by an exception too.
        test::ChildGroup host(pid);

        RunResult result;
        const auto deadline = std::chrono::steady_clock::now() + m_timeout;
        std::optional<int> wait_status;
        // The time is looked at only after a poll has found the host still running, so a host seen
        // to have ended is never reported as timed out.
        while (!(wait_status = host.poll())) {
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timed_out = true;
                // Kills the whole group and reaps the host. A host killed this way gives status
                // 137, which is 128 + 9 for SIGKILL.
                wait_status = host.end();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        result.status = test::exit_code(*wait_status);
        // Read only after the host has been reaped, so that all it wrote is in the files.
        result.out = read_file(out);
        result.err = read_file(err);
        result.console = read_file(console);
        return result;
    }

    // The command as text for failure messages. FILE stands in place of the console path, since
    // that file goes away with the runner.
    std::string command_line(const std::vector<std::string>& guest_args,
        const std::vector<std::string>& host_options = {}) const
    {
        std::string line = m_host + " --root " + m_root + " --display=headless --console FILE";
        for (const auto& option : host_options)
            line += " " + option;
        line += " " + m_program;
        for (const auto& arg : guest_args)
            line += " " + arg;
        return line;
    }

    std::chrono::seconds timeout() const { return m_timeout; }

private:
    // Called in the forked child only: a failure ends the process with 127 and does not return to
    // the caller. The file must exist, as open() gets no mode to create it with.
    static void redirect(const char* path, int flags, int target)
    {
        int fd = open(path, flags);
        if (fd < 0) {
            perror(path);
            _exit(127);
        }
        dup2(fd, target);
        // The target keeps the file open; the first descriptor would otherwise be passed on to the
        // host.
        close(fd);
    }

    std::string m_host;
    std::string m_root;
    std::string m_program;
    std::chrono::seconds m_timeout;
    fs::path m_work_dir;
};

void show_streams(const RunResult& result)
{
    auto show = [](const char* label, const std::string& text) {
        // The byte count tells an empty stream from one that holds only blank lines.
        std::cout << "  --- " << label << " (" << text.size() << " bytes) ---\n" << text;
        if (!text.empty() && text.back() != '\n')
            std::cout << "\n";
    };
    show("stdout", result.out);
    show("stderr", result.err);
    show("debug console", result.console);
}

// Puts text in quotes on a single line, with newlines and tabs spelled out, so that a message
// shows where they differ.
std::string visible(const std::string& text)
{
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += "\\n";
        else if (c == '\t')
            shown += "\\t";
        else
            shown += c;
    }
    return "\"" + shown + "\"";
}

// Drops the newlines at the end first, so "a\nb\n\n" gives "b". Text of newlines alone gives an
// empty string.
std::string last_line(const std::string& text)
{
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    auto at = trimmed.rfind('\n');
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

// Turns \n and \t into the characters they name; a backslash before anything else yields that
// character, so two backslashes give one. It must run after split_tabs(), or a tab within a field
// would be taken for a separator.
std::string unescape(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (field[i] != '\\' || i + 1 == field.size()) {
            text += field[i];
            continue;
        }
        char next = field[++i];
        text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return text;
}

// Keeps empty fields, which the count of six relies on: "a\t\tb" gives "a", "" and "b". An empty
// line gives one empty field.
std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        auto tab = line.find('\t', start);
        // With no tab left, tab is npos and the length is larger than what remains, so substr()
        // takes the rest of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// Each line holds name, status, console, err, out and host options, separated by tabs. One
// malformed line rejects the whole listing, so that no case is dropped silently; an empty listing
// is valid and gives no cases.
std::optional<std::vector<ProcessCase>> parse_case_list(const std::string& listing)
{
    std::vector<ProcessCase> cases;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        auto fields = split_tabs(line);
        if (fields.size() != 6)
            return std::nullopt;
        ProcessCase c;
        c.name = fields[0];
        try {
            // stoi() throws when the field does not start with a number or the number does not fit
            // an int; both count as a malformed listing.
            c.status = std::stoi(fields[1]);
        } catch (...) {
            return std::nullopt;
        }
        c.console = unescape(fields[2]);
        c.err = unescape(fields[3]);
        c.out = unescape(fields[4]);
        std::istringstream options(unescape(fields[5]));
        // Options are split at white space, so a single option cannot contain a space.
        for (std::string option; options >> option;)
            c.host_options.push_back(option);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Describes what went wrong in a finished run; empty when the run is as expected.
std::string judge_timeout(const Runner& runner, const RunResult& result)
{
    if (!result.timed_out)
        return {};
    return "timed out after " + std::to_string(runner.timeout().count()) + " s (killed)";
}

// Runs the program without arguments. Each test below applies only while no problem has been
// found, so the message names the first one: time, then status, then the last line.
bool check_ordinary_cases(const Runner& runner)
{
    const RunResult result = runner.run({});
    std::string problem = judge_timeout(runner, result);
    static const std::regex summary(R"(^(\d+) passed, (\d+) failed$)");
    std::smatch match;
    // Needs a name of its own: match keeps iterators into this string and is read further down.
    const std::string last = last_line(result.out);
    if (problem.empty() && result.status != 0)
        problem = "expected exit status 0, got " + std::to_string(result.status);
    if (problem.empty() && !std::regex_match(last, match, summary))
        problem = "expected a last line \"N passed, 0 failed\", got " + visible(last);
    // match is filled only if the line had the right form, which the empty problem guarantees
    // here. "12 passed, 0 failed" is accepted, "0 passed, 0 failed" is not, since a program that
    // ran nothing proves nothing.
    if (problem.empty() && (std::stoul(match[1]) == 0 || std::stoul(match[2]) != 0))
        problem = "expected at least one passed case and none failed, got " + visible(last);

    if (!problem.empty()) {
        std::cout << "FAIL ordinary cases: " << problem
                  << "\n  command: " << runner.command_line({}) << "\n";
        show_streams(result);
        return false;
    }
    std::cout << "PASS ordinary cases: " << last << "\n";
    return true;
}

// Unlike the ordinary run, this gathers all the problems of a run before reporting, as the status
// and the streams are judged independently.
bool check_process_case(const Runner& runner, const ProcessCase& c)
{
    const std::vector<std::string> args = { "--death", c.name };
    const RunResult result = runner.run(args, c.host_options);
    std::vector<std::string> problems;
    // After a timeout the status only reflects the kill, so it is not compared as well.
    if (auto timeout = judge_timeout(runner, result); !timeout.empty())
        problems.push_back(timeout);
    else if (result.status != c.status)
        problems.push_back("expected exit status " + std::to_string(c.status) + ", got "
            + std::to_string(result.status));
    if (!c.console.empty() && result.console.find(c.console) == std::string::npos)
        problems.push_back("expected the debug console to contain " + visible(c.console));
    if (!c.err.empty() && result.err.find(c.err) == std::string::npos)
        problems.push_back("expected stderr to contain " + visible(c.err));
    if (!c.out.empty() && result.out != c.out)
        problems.push_back(
            "expected stdout to be exactly " + visible(c.out) + ", got " + visible(result.out));

    if (problems.empty()) {
        std::cout << "PASS process case " << c.name << " (status " << result.status << ")\n";
        return true;
    }
    std::cout << "FAIL process case " << c.name << ":\n";
    for (const auto& problem : problems)
        std::cout << "  " << problem << "\n";
    std::cout << "  command: " << runner.command_line(args, c.host_options) << "\n";
    show_streams(result);
    return false;
}

// Asks the program for its list of cases, then runs them one by one. Without a usable list the
// check fails, so a broken listing cannot pass as a program without cases.
bool check_process_cases(const Runner& runner)
{
    const std::vector<std::string> args = { "--list-death" };
    const RunResult listing = runner.run(args);
    std::optional<std::vector<ProcessCase>> cases;
    // The output of a run that was killed or failed may be incomplete, so it is not parsed; cases
    // then stays unset.
    if (!listing.timed_out && listing.status == 0)
        cases = parse_case_list(listing.out);
    if (!cases) {
        std::cout << "FAIL listing the process cases: "
                  << (listing.timed_out ? judge_timeout(runner, listing)
                                        : "status " + std::to_string(listing.status)
                                 + " or a malformed listing")
                  << "\n  command: " << runner.command_line(args) << "\n";
        show_streams(listing);
        return false;
    }
    bool all_passed = true;
    for (const auto& c : *cases)
        all_passed &= check_process_case(runner, c);
    std::cout << cases->size() << " process cases\n";
    return all_passed;
}

} // namespace

// Exits with 0 when everything passed, 1 when a check failed or the host is missing, and 2 for
// wrong usage or when the runner cannot set itself up.
int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    // A run takes well under a second; the whole program has ctest's limit.
    std::chrono::seconds timeout { 30 };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A --timeout with no value after it falls through to the positional arguments, where the
        // count of three then normally rejects it.
        if (arg == "--timeout" && i + 1 < argc)
            timeout = std::chrono::seconds(std::atoi(argv[++i]));
        else
            positional.push_back(arg);
    }
    if (positional.size() != 3) {
        std::cerr << "usage: " << argv[0] << " [--timeout SECONDS] SPAWNHOST ROOT PROGRAM\n";
        return 2;
    }
    // Tested up front for a clear message; otherwise each run would just end with status 127.
    if (access(positional[0].c_str(), X_OK) != 0) {
        std::cout << "FAIL: the host platform " << positional[0] << " is not built\n";
        return 1;
    }
    Runner runner(positional[0], positional[1], positional[2], timeout);
    bool ok = check_ordinary_cases(runner);
    // The process cases run even if the ordinary ones failed, so one call reports on both.
    ok &= check_process_cases(runner);
    std::cout << (ok ? "all passed\n" : "FAILED\n");
    return ok ? 0 : 1;
}
