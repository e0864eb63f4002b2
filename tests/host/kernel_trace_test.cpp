// The trace through the real host: what a probe guest's calls look like in
// the usual Linux trace format, the filters, timestamps and durations, the
// summary, calls cut by others' lines, console lines and injected answers.

#include "HostRun.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>

using test::HostInTemporaryRoot;
using test::HostResult;

namespace {

struct Traced {
    HostResult result;
    std::vector<std::string> raw; // of the trace file
    std::vector<std::string> lines; // the same, every call cut by others' lines rejoined
};

constexpr std::string_view unfinished = " <unfinished ...>";

// A call cut by others' lines ("[1] waitpid(2,  <unfinished ...>", then
// "[1] <... waitpid resumed>[...], 0) = 2") put back together as one line
// where it ended, as it would be with nothing in between.
std::vector<std::string> rejoined(const std::vector<std::string>& lines)
{
    std::map<std::string, std::string> started; // by "[pid] "
    std::vector<std::string> whole;
    for (const std::string& line : lines) {
        size_t after_pid = line.find("] ") + 2;
        std::string pid = line.substr(0, after_pid);
        if (line.ends_with(unfinished)) {
            started[pid] = line.substr(after_pid, line.size() - after_pid - unfinished.size());
            continue;
        }
        size_t resumed = line.find(" resumed>");
        if (line.compare(after_pid, 5, "<... ") == 0 && resumed != std::string::npos
            && started.contains(pid)) {
            whole.push_back(pid + started[pid] + line.substr(resumed + 9));
            started.erase(pid);
            continue;
        }
        whole.push_back(line);
    }
    return whole;
}

// Runs a probe mode with the trace options given, the trace in its own file.
Traced trace_probe(const std::string& mode, std::vector<std::string> trace_options)
{
    HostInTemporaryRoot host;
    std::filesystem::create_directories(host.root.path() + "/tmp");
    std::string trace_file = host.root.path() + "/trace.log";
    host.options.host_arguments = std::move(trace_options);
    host.options.host_arguments.insert(
        host.options.host_arguments.end(), { "--trace-file", trace_file });
    Traced traced;
    traced.result = host.run({ "/tests/kernel_probe", mode });
    std::ifstream in(trace_file);
    for (std::string line; std::getline(in, line);)
        traced.raw.push_back(line);
    traced.lines = rejoined(traced.raw);
    return traced;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The index of the first line that is `line`, or starts with it when it ends
// in "..." (addresses that differ between runs); -1 if none.
int find_line(const std::vector<std::string>& lines, std::string line)
{
    bool prefix = line.ends_with("...");
    if (prefix)
        line.resize(line.size() - 3);
    for (size_t i = 0; i < lines.size(); ++i)
        if (prefix ? lines[i].starts_with(line) : lines[i] == line)
            return int(i);
    return -1;
}

// The calls' lines: not signals or process ends.
std::vector<std::string> call_lines(const std::vector<std::string>& lines)
{
    std::vector<std::string> calls;
    for (const std::string& line : lines)
        if (line.find("] --- ") == std::string::npos && line.find("] +++ ") == std::string::npos)
            calls.push_back(line);
    return calls;
}

} // namespace

TEST(KernelTrace, ShowsStringsFlagsRecordsErrorsSignalsAndEnds)
{
    Traced traced = trace_probe("trace", { "--trace" });
    ASSERT_EQ(traced.result.status, 0) << traced.result.err;
    // In the order the probe makes them (the child's lines may come between).
    const char* expected[] = {
        "[1] mmap({address=NULL, size=131072, prot=PROT_READ|PROT_WRITE, "
        "flags=MAP_PRIVATE|MAP_ANONYMOUS, fd=0, offset=0}) = 0x...",
        R"([1] set_mmap_name(0x...)",
        R"([1] open("/no/such/file", O_RDONLY, 0) = -1 ENOENT (No such file or directory))",
        R"([1] open("/tmp/trace.txt", O_WRONLY|O_CREAT|O_TRUNC, 0640) = 3)",
        R"([1] write(3, "line\n\t\"q\"\\\33", 11) = 11)",
        R"([1] write(3, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"..., 40) = 40)",
        R"([1] close(3) = 0)",
        R"([1] open("/tmp/trace.txt", O_RDONLY|O_CLOEXEC, 0) = 3)",
        // What the call wrote, as long as its result, cut at 32 bytes.
        R"([1] read(3, "line\n\t\"q\"\\\33aaaaaaaaaaaaaaaaaaaaa"..., 64) = 51)",
        R"([1] close(3) = -1 EBADF (Bad fd number))",
        // Pointers that cannot be read show as the address.
        R"([1] open(0x10, O_RDWR|O_APPEND, 0) = -1 EFAULT (Bad address))",
        R"([1] write(1, 0x10, 4) = -1 EFAULT (Bad address))",
        R"([1] gui_create_window({rect={x=10, y=20, width=200, height=100}, color=0xffc0c0c0, )"
        R"(title="Trace \"probe\""}) = 1)",
        R"([1] gui_set_window_rect(1, {x=30, y=40, width=120, height=80}) = 0)",
        R"([1] gui_get_window_rect(1, {x=30, y=40, width=120, height=80}) = 0)",
        R"([1] gui_get_window_rect(1, 0x10) = -1 EFAULT (Bad address))",
        R"([1] gui_set_window_title(1, "Renamed", 7) = 0)",
        R"([1] gui_destroy_window(1) = 0)",
        R"([1] gui_destroy_window(1) = -1 EBADWINDOW (Bad window ID))",
        R"([1] sigaction(SIGCHLD, {sa_handler=0x...)",
        R"([1] fork() = 2)",
        R"([1] waitpid(2, [{WIFEXITED(s) && WEXITSTATUS(s) == 3}], 0) = 2)",
        R"([1] exit(0) = ?)",
        R"([1] +++ exited with 0 +++)",
    };
    int previous = -1;
    for (const char* line : expected) {
        int at = find_line(traced.lines, line);
        EXPECT_GT(at, previous) << "missing or out of order: " << line << "\n"
                                << joined(traced.lines);
        previous = std::max(previous, at);
    }
    // The signal comes while the wait is on its way or after it: after the
    // fork, before the end.
    int delivered = find_line(traced.lines, "[1] --- SIGCHLD ---");
    EXPECT_GT(delivered, find_line(traced.lines, "[1] fork() = 2")) << joined(traced.lines);
    EXPECT_LT(delivered, find_line(traced.lines, "[1] exit(0) = ?")) << joined(traced.lines);
    // The child's own: it ends before its parent's wait is answered.
    int child_exit = find_line(traced.lines, "[2] exit(3) = ?");
    int child_end = find_line(traced.lines, "[2] +++ exited with 3 +++");
    EXPECT_GE(child_exit, 0) << joined(traced.lines);
    // The parent's own lines may come between the two.
    EXPECT_GT(child_end, child_exit) << joined(traced.lines);
    EXPECT_LT(child_end, find_line(traced.lines, "[1] waitpid(...")) << joined(traced.lines);
    // Its own file: nothing of it on standard error.
    EXPECT_EQ(traced.result.err.find("[1] "), std::string::npos) << traced.result.err;
}

TEST(KernelTrace, FaultEndsShowTheSignal)
{
    Traced traced = trace_probe("null", { "--trace=exit" });
    EXPECT_EQ(traced.result.status, 128 + 11);
    EXPECT_EQ(joined(traced.lines), "[1] --- SIGSEGV ---\n[1] +++ killed by SIGSEGV +++\n");
}

TEST(KernelTrace, FiltersChooseCallsAndFailures)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> calls; // every call line, in order
    } cases[] = {
        { { "--trace=open,%gui", "--trace-failed" },
            {
                R"([1] open("/no/such/file", O_RDONLY, 0) = -1 ENOENT (No such file or directory))",
                R"([1] open(0x10, O_RDWR|O_APPEND, 0) = -1 EFAULT (Bad address))",
                R"([1] gui_get_window_rect(1, 0x10) = -1 EFAULT (Bad address))",
                R"([1] gui_destroy_window(1) = -1 EBADWINDOW (Bad window ID))",
            } },
        { { "--trace=close,fork" },
            { "[1] close(3) = 0", "[1] close(3) = 0", "[1] close(3) = -1 EBADF (Bad fd number)",
                "[1] fork() = 2" } },
        // All but the listed groups: only the signal calls are left.
        { { "--trace=!%file,%process,%gui,%time,%memory" },
            { "[1] sigaction(SIGCHLD, {sa_handler=0x..." } },
    };
    for (const Case& c : cases) {
        Traced traced = trace_probe("trace", c.options);
        EXPECT_EQ(traced.result.status, 0);
        std::vector<std::string> calls = call_lines(traced.lines);
        std::string what = ::testing::PrintToString(c.options) + "\n" + joined(traced.lines);
        ASSERT_EQ(calls.size(), c.calls.size()) << what;
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(find_line({ calls[i] }, c.calls[i]), 0) << what;
        // Signals and ends of processes are shown whatever the filter.
        EXPECT_GE(find_line(traced.lines, "[2] +++ exited with 3 +++"), 0) << what;
    }
}

TEST(KernelTrace, TimestampsStartEachLine)
{
    Traced traced = trace_probe("exit", { "--trace=exit", "--trace-time" });
    ASSERT_EQ(traced.lines.size(), 2u) << joined(traced.lines);
    std::regex stamped(
        R"(\[1\] \d\d:\d\d:\d\d\.\d{6} (exit\(0\) = \?|\+\+\+ exited with 0 \+\+\+))");
    for (const std::string& line : traced.lines)
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
}

TEST(KernelTrace, SummaryCountsCallsAndErrors)
{
    struct Row {
        double share = -1, seconds = -1;
        long per_call = -1, calls = -1, errors = 0;
    };
    // name -> its row; the columns in the usual Linux trace summary.
    auto rows_of = [](const std::vector<std::string>& lines) {
        std::map<std::string, Row> rows;
        for (const std::string& line : lines) {
            std::istringstream in(line);
            Row row;
            std::vector<std::string> words;
            for (std::string word; in >> word;)
                words.push_back(word);
            if (words.size() < 5 || words[0] == "%" || words[0].starts_with("---")
                || words[0].starts_with("["))
                continue;
            row.share = std::stod(words[0]);
            row.seconds = std::stod(words[1]);
            row.per_call = std::stol(words[2]);
            row.calls = std::stol(words[3]);
            if (words.size() == 6)
                row.errors = std::stol(words[4]);
            rows[words.back()] = row;
        }
        return rows;
    };

    // On its own: only the table.
    Traced alone = trace_probe("trace", { "--trace-summary" });
    EXPECT_EQ(alone.result.status, 0);
    ASSERT_GE(alone.lines.size(), 5u) << joined(alone.lines);
    EXPECT_EQ(alone.lines[0], "% time     seconds  usecs/call     calls    errors syscall");
    EXPECT_EQ(
        alone.lines[1], "------ ----------- ----------- --------- --------- ----------------");
    auto rows = rows_of(alone.lines);
    struct Expected {
        const char* name;
        long calls, errors;
    } expected[] = { { "open", 4, 2 }, { "close", 3, 1 }, { "gui_destroy_window", 2, 1 },
        { "gui_get_window_rect", 2, 1 }, { "fork", 1, 0 }, { "waitpid", 1, 0 }, { "exit", 2, 0 } };
    long total_calls = 0;
    for (auto& [name, row] : rows)
        if (name != "total")
            total_calls += row.calls;
    for (auto [name, calls, errors] : expected) {
        ASSERT_TRUE(rows.contains(name)) << name << "\n" << joined(alone.lines);
        EXPECT_EQ(rows[name].calls, calls) << name;
        EXPECT_EQ(rows[name].errors, errors) << name;
        EXPECT_GE(rows[name].seconds, 0) << name;
    }
    ASSERT_TRUE(rows.contains("total"));
    EXPECT_EQ(rows["total"].calls, total_calls);
    EXPECT_NEAR(rows["total"].share, 100.0, 0.01);
    EXPECT_EQ(find_line(alone.lines, "[1] open(..."), -1) << "no call lines";

    // With --trace: the lines, then the table; a filter counts only its calls.
    Traced both = trace_probe("trace", { "--trace=open", "--trace-summary" });
    EXPECT_GE(find_line(both.lines, R"([1] open("/tmp/trace.txt", O_RDONLY|O_CLOEXEC, 0) = 3)"), 0)
        << joined(both.lines);
    auto counted = rows_of(both.lines);
    EXPECT_EQ(counted.size(), 2u) << joined(both.lines); // open and the total
    EXPECT_EQ(counted["open"].calls, 4);
    EXPECT_EQ(counted["total"].errors, 2);
}

TEST(KernelTrace, AWaitCutByOthersLinesIsUnfinishedThenResumed)
{
    // The parent waits for its child, which prints a console line meanwhile;
    // the console's one-character calls show as the line they print.
    Traced traced = trace_probe("trace-wait", { "--trace=waitpid,dbgputch" });
    ASSERT_EQ(traced.result.status, 0) << traced.result.err;
    std::vector<std::string> shown;
    for (const std::string& line : traced.raw)
        if (line.find("] --- ") == std::string::npos)
            shown.push_back(line);
    std::vector<std::string> expected = {
        "[1] waitpid(2,  <unfinished ...>",
        R"([2] dbgputch("child 2\n") = 0 (8 calls))",
        "[2] +++ exited with 4 +++",
        "[1] <... waitpid resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 4}], 0) = 2",
        // Two prints of one line, a line still.
        R"([1] dbgputch("parent done\n") = 0 (12 calls))",
        "[1] +++ exited with 0 +++",
    };
    EXPECT_EQ(shown, expected) << joined(traced.raw);
}

TEST(KernelTrace, InjectedAnswersAreMarkedAndTakeErrorNames)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> lines; // in this order among the trace's
    } cases[] = {
        { { "--trace=open", "--fail-open", "/tmp/trace.txt:EACCES" },
            {
                // A failure of its own is not marked.
                R"([1] open("/no/such/file", O_RDONLY, 0) = -1 ENOENT (No such file or directory))",
                R"([1] open("/tmp/trace.txt", O_WRONLY|O_CREAT|O_TRUNC, 0640) = -1 EACCES )"
                R"((Permission denied) (INJECTED))",
            } },
        { { "--trace=open", "--fail-open", "/tmp/trace.txt:13" },
            { R"([1] open("/tmp/trace.txt", O_WRONLY|O_CREAT|O_TRUNC, 0640) = -1 EACCES )"
              R"((Permission denied) (INJECTED))" } },
        { { "--trace=close", "--fail-call", "4:EIO" },
            { "[1] close(3) = -1 EIO (I/O error) (INJECTED)",
                "[1] close(4) = -1 EIO (I/O error) (INJECTED)" } },
    };
    for (const Case& c : cases) {
        Traced traced = trace_probe("trace", c.options);
        std::string what = ::testing::PrintToString(c.options) + "\n" + joined(traced.lines);
        int previous = -1;
        for (const std::string& line : c.lines) {
            int at = -1;
            for (size_t i = size_t(previous + 1); i < traced.lines.size() && at < 0; ++i)
                if (traced.lines[i] == line)
                    at = int(i);
            EXPECT_GT(at, previous) << "missing or out of order: " << line << "\n" << what;
            previous = std::max(previous, at);
        }
    }
}

TEST(KernelTrace, DurationsAndTheStringLimit)
{
    struct Case {
        std::vector<std::string> options;
        std::string line; // a line of the trace, matched whole
    } cases[] = {
        { { "--trace=write", "--trace-string-limit", "4" },
            R"(\[1\] write\(3, "line"\.\.\., 11\) = 11)" },
        { { "--trace=write", "--trace-string-limit", "0" },
            R"(\[1\] write\(3, ""\.\.\., 40\) = 40)" },
        { { "--trace=write", "--trace-string-limit", "40" },
            R"(\[1\] write\(3, "a{40}", 40\) = 40)" },
        // Paths are shown whole whatever the limit.
        { { "--trace=open", "--trace-string-limit", "2" },
            R"(\[1\] open\("/no/such/file", O_RDONLY, 0\) = -1 ENOENT \(No such file or directory\))" },
        { { "--trace=close", "--trace-durations" }, R"(\[1\] close\(3\) = 0 <\d+\.\d{6}>)" },
        { { "--trace=open", "--trace-durations", "--trace-time" },
            R"(\[1\] \d\d:\d\d:\d\d\.\d{6} open\(0x10, O_RDWR\|O_APPEND, 0\) = -1 EFAULT )"
            R"(\(Bad address\) <\d+\.\d{6}>)" },
    };
    for (const Case& c : cases) {
        Traced traced = trace_probe("trace", c.options);
        EXPECT_EQ(traced.result.status, 0);
        std::regex line(c.line);
        EXPECT_TRUE(std::any_of(traced.lines.begin(), traced.lines.end(),
            [&line](const std::string& shown) { return std::regex_match(shown, line); }))
            << ::testing::PrintToString(c.options) << " should show " << c.line << "\n"
            << joined(traced.lines);
    }
}
