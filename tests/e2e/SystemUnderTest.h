#pragma once

// One booted system for an end-to-end test: spawnhost running a guest
// program headless, reached only through its automation socket and its
// debug console, as a user would.
//
// When the test has failed by the time the system is torn down, what it
// leaves is kept as evidence in <build>/test-evidence/<Suite>.<Test>/ (or
// under $SPAWN_TEST_EVIDENCE): the console, the guests' output, the trace of
// every call, every picture taken into temporary_path(), a last screenshot,
// spawnctl's runs; the test's output says where. A test that passes writes
// nothing there (and leaves what an earlier failure of it kept).

#include "ChildGroup.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

// What a test expects of one window list-windows names; what is left unset
// is not looked at.
struct ExpectedWindow {
    struct Rect {
        int x, y, width, height;
    };
    std::string title;
    std::optional<int> owner;
    std::optional<bool> active;
    std::optional<Rect> rect;
};

class SystemUnderTest {
public:
    // Headless, unless `host_arguments` hold a --display of their own.
    explicit SystemUnderTest(
        const std::vector<std::string>& program, std::vector<std::string> host_arguments = {});
    ~SystemUnderTest();
    SystemUnderTest(const SystemUnderTest&) = delete;
    SystemUnderTest& operator=(const SystemUnderTest&) = delete;

    // Sends one command and returns its reply's "return" value; a reply with
    // "error", or none within 10 s (past the command's own "timeout_ms"),
    // fails the test and returns null.
    nlohmann::json execute(
        const std::string& command, nlohmann::json arguments = nlohmann::json::object());
    void wait_idle() { execute("wait-idle", { { "timeout_ms", 10000 } }); }
    void click(int x, int y, int button = 1)
    {
        execute("click", { { "x", x }, { "y", y }, { "button", button } });
    }
    void move(int x, int y) { execute("pointer-move", { { "x", x }, { "y", y } }); }
    // Checks the windows list-windows names, in its order, against
    // `expected`: as many of them, each as described. A wrong count is a
    // fatal failure (wrap the call in ASSERT_NO_FATAL_FAILURE); the list
    // goes to `listed`.
    void expect_windows(
        const std::vector<ExpectedWindow>& expected, nlohmann::json* listed = nullptr);

    // The debug console so far.
    std::string console() const;
    // Waits (up to 10 s) until the console matches `pattern`; returns the
    // whole match and its groups, or fails the test and returns nothing.
    std::vector<std::string> wait_for_console(const std::string& pattern) const;
    // The lines the guests printed (their stdout and stderr) that start with
    // `prefix` and came since the last call.
    std::vector<std::string> new_output_lines(const std::string& prefix);

    // Asks the system to quit and returns spawnhost's exit status.
    int quit(int status = 0);
    // Waits for spawnhost to end by itself; -1 after the timeout.
    int wait_for_exit(int timeout_ms = 10000);

    std::string temporary_path(const std::string& name) const { return m_folder + "/" + name; }

    // Compares the picture at `path` with the reference image `name`, which
    // lives beside the tests (tests/e2e/references/), through `spawnctl
    // compare`; a difference fails the test and its --diff picture and the
    // reference join the evidence. With SPAWN_UPDATE_SCREENSHOTS=1 set the
    // reference is written afresh instead.
    void expect_matches_reference(const std::string& path, const std::string& name, int fuzz = 0);
    static std::string reference_path(const std::string& name);
    // Where this system's evidence goes if its test fails.
    const std::string& evidence_folder() const { return m_evidence_folder; }
    const std::string& socket_path() const { return m_socket_path; }
    // spawnhost's own pid, for a look at what it holds (/proc/PID/fd).
    pid_t host_pid() const { return m_host.leader(); }

    // Runs the real spawnctl against this system's socket, with `input` on its
    // standard input, and collects what it printed.
    struct ClientResult {
        int status = -1;
        std::string out, err;
    };
    ClientResult spawnctl(const std::vector<std::string>& arguments, const std::string& input = "");

private:
    std::string m_folder;
    std::string m_socket_path;
    std::string m_console_path;
    std::string m_output_path;
    // spawnhost's; its guests die with it.
    test::ChildGroup m_host;
    int m_socket = -1;
    std::string m_pending; // bytes read past the last reply
    size_t m_output_seen = 0;
    void keep_evidence();

    std::string m_evidence_folder;
    std::atomic<int> m_spawnctl_runs { 0 };
};

} // namespace e2e
