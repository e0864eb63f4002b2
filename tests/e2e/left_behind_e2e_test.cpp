// A test killed by ctest's time limit while its system runs, and a spawnctl
// waits on it, leaves nothing behind: neither spawnhost, its guests nor the
// client.

#include "LeftBehind.h"
#include "SystemUnderTest.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(KilledTest, LeavesNoSystemOrClientBehind)
{
    test::LeftBehind left = test::what_a_killed_test_leaves(
        [] {
            e2e::SystemUnderTest system({ "/tests/window_client" });
            system.spawnctl({ "events" }); // for ever
        },
        [](const std::vector<test::LiveProcess>& started) {
            auto named = [&](const char* name) {
                return std::any_of(started.begin(), started.end(),
                    [&](const test::LiveProcess& p) { return p.name == name; });
            };
            return named("spawnhost") && named("window_client") && named("spawnctl");
        });
    EXPECT_TRUE(left.got_ready) << "the system and its client never got going";
    std::string alive;
    for (const auto& line : left.alive)
        alive += "\n  " + line;
    EXPECT_TRUE(left.alive.empty()) << "still there after the test was killed:" << alive;
}
