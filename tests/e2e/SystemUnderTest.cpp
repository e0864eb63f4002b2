/*
 * Runs spawnhost as a child process for one test and drives it from outside. The constructor makes
 * a temporary folder, starts the host with its socket, console and trace files in there, and
 * connects to the socket. After that, execute() sends commands over that one connection,
 * spawnctl() runs a separate client program against the same socket, and the console and output
 * readers look at the files the host writes. The destructor saves the folder's files if the test
 * has failed, and only then ends the host and removes the folder.
 */
#include "SystemUnderTest.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The host needs time to create its socket, so a failed attempt is repeated every 10 ms for up to
// ten seconds, each time with a new descriptor. It stops early once the host has exited, and
// returns -1 when no connection was made.
int connect_with_retry(const std::string& path, test::ChildGroup& host)
{
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the field holds keeps the zero from the initialisation as the
        // terminator.
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        if (host.poll())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// <Suite>.<Test>, and .2, .3 ... for a test's later systems.
std::string evidence_folder_for_this_test()
{
    const char* root = std::getenv("SPAWN_TEST_EVIDENCE");
#ifdef SPAWN_TEST_EVIDENCE_DIR
    // An environment variable that is set but empty counts as unset.
    std::string base = root && *root ? root : SPAWN_TEST_EVIDENCE_DIR;
#else
    std::string base = root && *root ? root : "test-evidence";
#endif
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside";
    for (char& c : name)
        if (c == '/')
            c = '_'; // parameterised tests
    // These outlive the call, so a second system in the same test is noticed: the first gets
    // "Suite.Test", the next "Suite.Test.2". A different test name starts again at 1.
    static std::string last_test;
    static int systems = 0;
    systems = name == last_test ? systems + 1 : 1;
    last_test = name;
    if (systems > 1)
        name += "." + std::to_string(systems);
    return base + "/" + name;
}

} // namespace

// The order on the command line is the host's own options, the test's host arguments, then the
// guest program with its arguments.
SystemUnderTest::SystemUnderTest(
    const std::vector<std::string>& program, std::vector<std::string> host_arguments)
{
    m_folder = (std::filesystem::temp_directory_path() / "spawn-e2e-XXXXXX").string();
    if (!mkdtemp(m_folder.data()))
        throw std::runtime_error("mkdtemp");
    m_socket_path = m_folder + "/automation.sock";
    m_console_path = m_folder + "/console.txt";
    m_evidence_folder = evidence_folder_for_this_test();

    std::vector<std::string> arguments = { SPAWNHOST_PATH, "--automation", m_socket_path,
        "--console", m_console_path, "--trace-file", m_folder + "/trace.txt" };
    // Headless unless the test picks a display of its own.
    if (std::none_of(host_arguments.begin(), host_arguments.end(),
            [](const std::string& a) { return a.starts_with("--display"); }))
        arguments.insert(arguments.begin() + 1, "--display=headless");
    arguments.insert(arguments.end(), host_arguments.begin(), host_arguments.end());
    arguments.insert(arguments.end(), program.begin(), program.end());
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, which must not be changed or resized from here
    // until the child has called execv.
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    m_output_path = m_folder + "/output.txt";
    const std::string& output = m_output_path;
    pid_t host = test::fork_in_own_group();
    // The child sends stdout and stderr to one file, which new_output_lines reads. If execv fails,
    // _exit leaves at once without running the test program's exit handlers or flushing its copied
    // buffers.
    if (host == 0) {
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    m_host = test::ChildGroup(host);
    m_socket = connect_with_retry(m_socket_path, m_host);
    if (m_socket < 0)
        throw std::runtime_error("spawnhost did not open its automation socket");
    wait_idle();
}

// The order matters: the evidence needs the running host for its screenshot and the folder for its
// files, so ending the host and removing the folder come after it.
SystemUnderTest::~SystemUnderTest()
{
    std::error_code ignored;
    // Kept until the same test fails again: a rerun that passes does not
    // wipe what a flaky failure left.
    if (::testing::Test::HasFailure())
        keep_evidence();
    m_host.end();
    if (m_socket >= 0)
        close(m_socket);
    std::filesystem::remove_all(m_folder, ignored);
}

// Copies the regular files of the temporary folder, including the numbered input and output files
// of earlier spawnctl runs. Older evidence for the same test is removed first, so files of two
// failures are not mixed. A file that cannot be copied is just missing from the printed list.
void SystemUnderTest::keep_evidence()
{
    namespace fs = std::filesystem;
    // The screen as the failure left it, while the system still runs.
    if (!m_host.poll())
        spawnctl({ "screenshot", temporary_path("last-screen.png") });
    std::error_code error;
    fs::remove_all(m_evidence_folder, error);
    fs::create_directories(m_evidence_folder, error);
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(m_folder, error)) {
        if (!entry.is_regular_file())
            continue; // the socket
        std::error_code copy_error;
        fs::copy_file(entry.path(), fs::path(m_evidence_folder) / entry.path().filename(),
            fs::copy_options::overwrite_existing, copy_error);
        if (!copy_error)
            kept.push_back(entry.path().filename());
    }
    // Directory order is unspecified; sorting keeps the message the same from run to run.
    std::sort(kept.begin(), kept.end());
    std::string list;
    for (const auto& name : kept)
        list += " " + name;
    std::fprintf(stderr, "evidence of this failure kept in %s:%s\n",
        fs::absolute(m_evidence_folder).c_str(), list.c_str());
}

std::string SystemUnderTest::reference_path(const std::string& name)
{
#ifdef SPAWN_SOURCE_DIR
    return std::string(SPAWN_SOURCE_DIR) + "/tests/e2e/references/" + name;
#else
    return "tests/e2e/references/" + name;
#endif
}

// With SPAWN_UPDATE_SCREENSHOTS set to exactly "1" the picture becomes the new reference and
// nothing is compared. Otherwise spawnctl compares the two, and a status other than 0 is a test
// failure.
void SystemUnderTest::expect_matches_reference(
    const std::string& path, const std::string& name, int fuzz)
{
    std::string reference = reference_path(name);
    const char* update = std::getenv("SPAWN_UPDATE_SCREENSHOTS");
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
        std::filesystem::copy_file(
            path, reference, std::filesystem::copy_options::overwrite_existing);
        return;
    }
    // For "menu.png" the stem is "menu", and the difference picture is named
    // "menu-difference.png".
    std::string stem = std::filesystem::path(name).stem();
    auto result = spawnctl({ "compare", reference, path, "--fuzz", std::to_string(fuzz), "--diff",
        temporary_path(stem + "-difference.png") });
    if (result.status != 0) {
        // The reference is copied under a temporary name as well, to be looked at next to the
        // difference; a failed copy does not hide the mismatch reported below.
        std::error_code ignored;
        std::filesystem::copy_file(reference, temporary_path(stem + "-reference.png"),
            std::filesystem::copy_options::overwrite_existing, ignored);
        ADD_FAILURE() << path << " does not match the reference " << reference << ": " << result.out
                      << result.err
                      << "(refresh it with SPAWN_UPDATE_SCREENSHOTS=1 if the change is meant)";
    }
}

// Sends one JSON object on a line and reads lines until one has a "return" or "error" member. The
// caller gets the "return" value, or null after a recorded test failure.
nlohmann::json SystemUnderTest::execute(const std::string& command, nlohmann::json arguments)
{
    std::string line
        = nlohmann::json { { "execute", command }, { "arguments", arguments } }.dump() + "\n";
    if (write(m_socket, line.data(), line.size()) != ssize_t(line.size())) {
        ADD_FAILURE() << "cannot send " << command;
        return nullptr;
    }
    // A reply takes milliseconds, but for a command told how long it may wait.
    const auto* told = arguments.is_object() && arguments.contains("timeout_ms")
        ? &arguments["timeout_ms"]
        : nullptr;
    // A timeout_ms held as an unsigned number is added to the ten seconds, so 5000u allows 15
    // seconds in all; other kinds of value add nothing.
    auto deadline = Clock::now() + std::chrono::seconds(10)
        + std::chrono::milliseconds(told && told->is_number_unsigned() ? told->get<int>() : 0);
    for (;;) {
        // One read may bring several lines or only part of one. Complete lines are used up from
        // m_pending before the socket is read again, and an unfinished one stays there for the
        // next round.
        size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            // Parsing is told not to throw: a malformed line gives a value that is not an object
            // and is passed over like the greeting.
            auto reply = nlohmann::json::parse(m_pending.substr(0, end), nullptr, false);
            m_pending.erase(0, end + 1);
            // The greeting and anything else without a result are not replies.
            if (reply.is_object() && reply.contains("error")) {
                ADD_FAILURE() << command << ": " << reply["error"].dump();
                return nullptr;
            }
            if (reply.is_object() && reply.contains("return"))
                return reply["return"];
            continue;
        }
        // Worked out anew each round, so that a stream of other lines cannot stretch the deadline.
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd poll_fd { m_socket, POLLIN, 0 };
        if (left <= 0 || poll(&poll_fd, 1, left) <= 0) {
            ADD_FAILURE() << "no reply to " << command;
            return nullptr;
        }
        char buffer[65536];
        ssize_t n = read(m_socket, buffer, sizeof buffer);
        if (n <= 0) {
            ADD_FAILURE() << "the automation socket closed during " << command;
            return nullptr;
        }
        m_pending.append(buffer, size_t(n));
    }
}

void SystemUnderTest::expect_windows(
    const std::vector<ExpectedWindow>& expected, nlohmann::json* listed)
{
    nlohmann::json windows = execute("list-windows");
    // Filled before the checks, so the caller has the list even when the count is wrong.
    if (listed)
        *listed = windows;
    // ASSERT_EQ returns from this function on a mismatch, so windows[i] below stays within the
    // list. Windows are compared in the order they are listed.
    ASSERT_EQ(windows.size(), expected.size()) << windows.dump();
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedWindow& want = expected[i];
        const nlohmann::json& window = windows[i];
        std::string which = "window " + std::to_string(i) + " (" + want.title + ")";
        EXPECT_EQ(window["title"], want.title) << which;
        // Owner, active state and rectangle are compared only where the test gave them; the title
        // is always compared.
        if (want.owner)
            EXPECT_EQ(window["owner"], *want.owner) << which;
        if (want.active)
            EXPECT_EQ(window["active"], *want.active) << which;
        if (want.rect)
            EXPECT_EQ(window["rect"],
                (nlohmann::json { { "x", want.rect->x }, { "y", want.rect->y },
                    { "width", want.rect->width }, { "height", want.rect->height } }))
                << which;
    }
}

std::string SystemUnderTest::console() const
{
    std::ifstream in(m_console_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Searches the whole console text every 10 ms, so text written before the call matches too.
// Element 0 of the result is the whole match and the groups follow. After ten seconds the test
// fails and the result is empty, so check it before indexing.
std::vector<std::string> SystemUnderTest::wait_for_console(const std::string& pattern) const
{
    std::regex expression(pattern);
    std::string text;
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        text = console();
        std::smatch match;
        // The match refers into `text`, so its parts are copied out before the text can change.
        if (std::regex_search(text, match, expression))
            return std::vector<std::string>(match.begin(), match.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the console never showed " << pattern << "\n" << text;
    return {};
}

// Returns the complete lines since the last call that start with the prefix. Lines with another
// start are passed over for good, even for a later call with their prefix.
std::vector<std::string> SystemUnderTest::new_output_lines(const std::string& prefix)
{
    std::ifstream in(m_output_path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> lines;
    size_t start = m_output_seen;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A line without its newline yet is left for the next call: of "ab\ncd" only "ab" is
        // taken, and m_output_seen becomes 3.
        if (end == std::string::npos)
            break;
        std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
        start = end + 1;
    }
    m_output_seen = start;
    return lines;
}

// Runs the client to its end with files as its input and outputs. Unlike with pipes, the client
// cannot block on a full buffer while this process waits for it.
SystemUnderTest::ClientResult SystemUnderTest::spawnctl(
    const std::vector<std::string>& arguments, const std::string& input)
{
#ifdef SPAWNCTL_PATH
    std::string binary = SPAWNCTL_PATH;
#else
    // Built beside spawnhost, for test programs that did not name it.
    std::string binary = std::filesystem::path(SPAWNHOST_PATH).parent_path() / "spawnctl";
#endif
    std::vector<std::string> all = { binary, "--socket", m_socket_path };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Numbered, so that clients may run at the same time from several threads.
    std::string run = m_folder + "/spawnctl." + std::to_string(m_spawnctl_runs++);
    std::string in_path = run + ".in", out_path = run + ".out", err_path = run + ".err";
    // The temporary stream is closed at the end of this statement, so the input is complete before
    // the client starts.
    std::ofstream(in_path, std::ios::binary) << input;
    pid_t client = test::fork_in_own_group();
    if (client == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ClientResult result;
    // The output files are read only after the client has ended, when they are whole.
    result.status = test::exit_code(test::ChildGroup(client).wait());
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

int SystemUnderTest::quit(int status)
{
    // A missing reply is recorded as a test failure, but the exit is awaited all the same.
    execute("quit", { { "status", status } });
    return wait_for_exit();
}

// Checks every 5 ms and returns the exit code, or -1 when the time runs out. The host is not
// stopped then, and a timeout of 0 returns -1 without checking.
int SystemUnderTest::wait_for_exit(int timeout_ms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        if (auto status = m_host.poll())
            return test::exit_code(*status);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

} // namespace e2e
