// What a test killed by ctest's time limit leaves behind: nothing. The
// programs it started die with it, and a host's guests with the host, whether
// they spin, wait in a call or are stopped.

#include "ChildGroup.h"
#include "HostRun.h"
#include "LeftBehind.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Processes = std::vector<test::LiveProcess>;

// Ready once `count` processes named `name` are in one of `states`.
std::function<bool(const Processes&)> processes_in(const char* name, long count, const char* states)
{
    return [=](const Processes& started) {
        return std::count_if(started.begin(), started.end(), [&](const test::LiveProcess& p) {
            return p.name == name && std::string(states).find(p.state) != std::string::npos;
        }) >= count;
    };
}

// A host run that outlasts the witness's patience: the test is killed first.
std::function<void()> host_running(
    std::vector<std::string> program, std::vector<std::string> host_arguments = {})
{
    return [=] {
        test::HostRunOptions options;
        options.host_arguments = host_arguments;
        options.timeout_ms = 60000;
        test::run_host(program, options);
    };
}

struct Case {
    const char* what;
    std::function<void()> launch;
    std::function<bool(const Processes&)> ready;
};

} // namespace

TEST(KilledTest, LeavesNoHostGuestOrOtherChildBehind)
{
    // R running, S asleep, t stopped by the host (ptrace), T stopped.
    const Case cases[] = {
        { "a host whose guest and its child spin", host_running({ "/tests/stuck_probe", "spin" }),
            processes_in("stuck_probe", 2, "R") },
        { "a host whose guest waits for its child, which waits in select without a limit",
            host_running({ "/tests/stuck_probe", "wait" }), processes_in("stuck_probe", 2, "St") },
        { "a host whose guest is stopped for a debugger before its first instruction",
            host_running({ "/tests/stuck_probe", "spin" }, { "--gdb", "0", "--gdb-wait" }),
            processes_in("stuck_probe", 1, "t") },
        { "the guest test runner, its host and a guest that never ends",
            [] {
                execl(GUEST_TEST_RUNNER_PATH, GUEST_TEST_RUNNER_PATH, SPAWNHOST_PATH,
                    SPAWN_ROOT_DIR, "/tests/stuck_probe", nullptr);
            },
            processes_in("stuck_probe", 2, "St") },
        { "a stopped copy of the test",
            [] {
                if (test::fork_in_own_group() == 0)
                    raise(SIGSTOP);
                for (;;)
                    pause();
            },
            [](const Processes& started) {
                return std::any_of(started.begin(), started.end(),
                    [](const test::LiveProcess& p) { return p.state == 'T'; });
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LeftBehind left = test::what_a_killed_test_leaves(c.launch, c.ready);
        EXPECT_TRUE(left.got_ready) << "it never got going";
        std::string alive;
        for (const auto& line : left.alive)
            alive += "\n  " + line;
        EXPECT_TRUE(left.alive.empty()) << "still there after the test was killed:" << alive;
    }
}
