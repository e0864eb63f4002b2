// The call channel (--trap=patch) against a hostile guest: whatever it
// writes into the page, however it calls the stub's futex, whenever it
// traps or forks, only the attacker is hurt and nothing unchecked runs.

#include "HostRun.h"
#include "kernel/trap/CallStub.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

using test::contains;
using test::count_of;
using test::HostResult;
using test::HostRunOptions;
using test::run_host;

namespace {

HostResult attack_probe(const std::string& trap, std::vector<std::string> arguments)
{
    HostRunOptions options;
    options.host_arguments = { trap };
    arguments.insert(arguments.begin(), "/tests/channel_attack_probe");
    return run_host(arguments, options);
}

// Processor time of every process the test has waited for: a host it ran
// and, through the host, the host's guests.
double children_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST(CallChannelAttack, AHostWhoseGuestsAreIdleUsesNoProcessor)
{
    // Two programs with channels idle for 1.5 s, one of them with its
    // "fell back" flag set: a host (or a stub) that spun would use about
    // as much processor time as that; the margin is generous.
    for (auto [trap, hostile] : { std::pair { "--trap=patch", "1" },
             std::pair { "--trap=seccomp", "0" }, std::pair { "--trap=ptrace", "0" } }) {
        double before = children_seconds();
        HostResult result = attack_probe(trap, { "idle", "5dc", hostile });
        double used = children_seconds() - before;
        ASSERT_EQ(result.status, 0) << trap << result.err << result.console;
        EXPECT_TRUE(contains(result.out, "idle_child=exit 0\n")) << trap << result.out;
        EXPECT_LT(used, 0.5) << trap;
    }
}

TEST(CallChannelAttack, WhatAGuestWritesOrCallsHurtsOnlyItself)
{
    char wait_trap[16];
    snprintf(wait_trap, sizeof wait_trap, "%x", spawn::kernel::CallStub::forward_wait_trap_end());
    HostResult result = attack_probe("--trap=patch", { "attacks", wait_trap });
    ASSERT_EQ(result.status, 0) << result.err << result.console << result.out;
    const char* lines[] = {
        // Numbers the stub never posts, by hand and through its code: 38.
        "unposted_numbers=17,17 of 17\n",
        // Hostile arguments: by hand, through the stub, trapped, the same.
        "read_bad_fd=-9,-9,-9\n",
        "write_bad_buffer=-14,-14,-14\n",
        "write_negative_count=-22,-22,-22\n",
        "write_unmapped=-14,-14,-14\n",
        "open_bad_path=-14,-14,-14\n",
        "close_negative=-9,-9,-9\n",
        "waitpid_no_child=-10,-10,-10\n",
        "time_bad_pointer=-14,-14,-14\n",
        "select_bad_block=-14,-14,-14\n",
        "arguments_bad=-14,-14,-14\n",
        "name_channel=-22,-22,-22\n",
        "name_stub=-22,-22,-22\n",
        "window_bad_params=-14,-14,-14\n",
        // A blocked waitpid rewritten while served answers the waitpid.
        "rewrite_while_served=1 status=1792 decoy=-1\n",
        // A trap while served ends the process (signal 31).
        "trap_while_served=signal 31\n",
        // A fork while a call is posted: the parent alone is answered; the
        // child has no channel to read.
        "fork_child_slot=0\n",
        "parent_answer=17\n",
        "fork_child=signal 11\n",
        // Garbage in state, busy, guest_asleep, host_asleep.
        "flags=7 of 7\n",
        "clear_host_asleep=1\n",
        // The stub's futex with other registers, or from elsewhere: never
        // run by Linux (each would sleep for long or write the state word).
        "futex_private_wait=1 state=0\n",
        "futex_bitset_wait=1 state=0\n",
        "futex_lock_pi=1 state=0\n",
        "futex_timed_wait=1 state=0\n",
        "futex_other_word=1 state=0\n",
        "futex_stub_word=1 state=0\n",
        "futex_wake=1 state=0\n",
        "futex_cmp_requeue=1 state=0\n",
        "futex_own_code=-38\n",
        "unmap_channel=-22\n",
        "unmap_stub=-22\n",
        "map_over_channel=-22\n",
        "map_shared_anonymous=-22\n",
        "channel_still=1\n",
        // A sibling posting garbage without end does not starve the others.
        "flood_sibling_right=2000\n",
        "flooder=exit 0\n",
        // Its own child's stops are taken all the same.
        "flood_child_ended=1\n",
        // An exec while a call is posted: the new program earns a channel
        // of its own, and its calls are answered right.
        "after_exec=0,1,1\n",
        "parent_goes_on=1\n",
    };
    for (const char* line : lines)
        EXPECT_TRUE(contains(result.out, line)) << "missing: " << line << result.out;
    for (const char* child : { "unposted", "bad_arguments", "rewrite", "fork_while_posted", "flags",
             "clear_host_asleep", "futex", "unmap", "flood", "flood_stops", "exec_while_posted" })
        EXPECT_TRUE(contains(result.out, std::string(child) + "=exit 0\n")) << child << result.out;
    EXPECT_EQ(count_of(result.out, "posted-by-parent\n"), 1u) << result.out;
    // Served before the exec, or dropped with the old program: never twice.
    EXPECT_LE(count_of(result.out, "posted-before-exec\n"), 1u) << result.out;
    EXPECT_EQ(count_of(result.console, "ended by signal"), 2u) << result.console;
    EXPECT_TRUE(contains(result.console,
        "ended by signal 31 (Bad system call) made a call while its forwarded call was being "
        "served"))
        << result.console;
    EXPECT_TRUE(contains(result.console, "address 0x3ff01000\n")) << result.console;
}

TEST(CallChannelAttack, EndedProgramsGiveBackTheirChannels)
{
    // 256 children that earned a channel and ended, not reaped: as many as
    // the host keeps open. A child after them still earns one.
    HostRunOptions options;
    options.host_arguments = { "--trap=patch", "--max-processes", "300" };
    HostResult result
        = run_host({ "/tests/channel_attack_probe", "ended-channels", "100" }, options);
    ASSERT_EQ(result.status, 0) << result.err << result.console;
    EXPECT_TRUE(contains(result.out, "ended_with_channel=256 of 256 later_earned=1\n"))
        << result.out;
    EXPECT_EQ(result.console, "");
}

TEST(CallChannelAttack, NoMoreChannelsThanTheHostKeepsOpen)
{
    // 300 programs, all alive, earning theirs at about the same moment:
    // 256 get one, the rest run with every call trapped.
    HostRunOptions options;
    options.host_arguments = { "--trap=patch", "--max-processes", "400" };
    HostResult result
        = run_host({ "/tests/channel_attack_probe", "many-channels", "12c" }, options);
    ASSERT_EQ(result.status, 0) << result.err << result.console;
    EXPECT_TRUE(contains(result.out, "many_without=44 of 300\n")) << result.out;
    EXPECT_EQ(result.console, "");
}

TEST(CallChannelAttack, AForkFromAHandlerThatInterruptedTheStubReturnsLikeItsParent)
{
    // The grandchild returns from the handler into the stub's wait: it must
    // find a channel there, with its parent's answer (select interrupted).
    for (const char* trap : { "--trap=patch", "--trap=seccomp", "--trap=ptrace" }) {
        HostResult result = attack_probe(trap, { "fork-in-handler" });
        ASSERT_EQ(result.status, 0) << trap << result.err << result.console;
        for (const char* line : { "grandchild_select=-1 errno=4\n", "parent_select=-1 errno=4\n",
                 "grandchild=exit 0\n" })
            EXPECT_TRUE(contains(result.out, line)) << trap << " missing: " << line << result.out;
        EXPECT_EQ(result.console, "") << trap;
    }
}
