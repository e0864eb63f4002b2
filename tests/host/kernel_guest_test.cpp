// The host kernel seen from the inside: real guest programs make real calls
// through the trap, hostile ones included; the host and the other guests go on.

#include "HostRun.h"

#include <gtest/gtest.h>

using test::HostResult;
using test::HostRunOptions;
using test::run_host;
using test::TemporaryRoot;

namespace {

HostResult probe(const TemporaryRoot& root, const std::string& mode,
    std::vector<std::string> host_arguments = {})
{
    HostRunOptions options;
    options.root = root.path();
    options.host_arguments = std::move(host_arguments);
    return run_host({ "/tests/kernel_probe", mode }, options);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(KernelGuest, PathsNeverLeaveTheRoot)
{
    TemporaryRoot root;
    HostResult result = probe(root, "escape");
    ASSERT_EQ(result.status, 0) << result.err;
    // name=result errno first-byte
    for (const char* line : {
             "/../../../../etc/passwd=-1 2 -",
             "../etc/passwd=-1 2 -",
             "/proc/self/maps=-1 2 -",
             "/proc/1/root/etc/passwd=-1 2 -",
             "/escape_relative/passwd=-1 2 -",
             "/escape_absolute=-1 2 -",
             "/inside_link=0 0 0",
             "/data.txt=0 0 0",
         })
        EXPECT_TRUE(contains(result.out, std::string(line) + "\n")) << line << "\n" << result.out;
}

TEST(KernelGuest, ExecRunsOnlyGuestExecutables)
{
    TemporaryRoot root;
    HostResult result = probe(root, "exec");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "/host_binary=-1 8\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "/script.sh=-1 8\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "/missing=-1 2\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "/bin=-1 13\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "/data.txt=-1 8\n")) << result.out;
    EXPECT_FALSE(contains(result.out + result.err, "escaped"));
}

TEST(KernelGuest, BadPointersAnswerBadAddress)
{
    TemporaryRoot root;
    HostResult result = probe(root, "bad-pointers");
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line :
        { "write=-1 14", "open=-1 14", "gettimeofday=-1 14", "select=-14 ", "mmap=-14 ",
            "execve=-14 ", "get_arguments=-14 ", "read_file_bad=-1 14", "read_file_good=4 0" })
        EXPECT_TRUE(contains(result.out, line)) << line << "\n" << result.out;
}

TEST(KernelGuest, ForkPastTheLimitAnswersTryAgain)
{
    TemporaryRoot root;
    HostResult result = probe(root, "fork-limit", { "--max-processes", "6" });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "made=5 errno=11 reaped=5\n")) << result.out;
}

TEST(KernelGuest, FaultingGuestIsEndedAndReported)
{
    TemporaryRoot root;
    HostResult alone = probe(root, "null");
    EXPECT_EQ(alone.status, 128 + 11);
    EXPECT_TRUE(contains(alone.console, "process 1 (/tests/kernel_probe) ended by signal 11"))
        << alone.console;
    EXPECT_TRUE(contains(alone.console, "address 0x00000000")) << alone.console;

    // Its parent goes on and learns how the child ended.
    HostResult parent = probe(root, "fault-in-child");
    ASSERT_EQ(parent.status, 0) << parent.err;
    EXPECT_TRUE(contains(parent.out, "same=1 signal=11\n")) << parent.out;
    EXPECT_TRUE(contains(parent.console, "process 2 (/tests/kernel_probe) ended by signal 11"))
        << parent.console;
}

TEST(KernelGuest, SigchldRunsTheHandlerAndInterruptsTheWait)
{
    TemporaryRoot root;
    HostResult result = probe(root, "sigchld");
    ASSERT_EQ(result.status, 0) << result.err << result.console;
    EXPECT_TRUE(contains(result.out, "old_first=1 old_second_is_handler=1\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "signals=2 interrupted=2 first=1 second=1\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "waitpid_none_left=-1 10\n")) << result.out;
}

TEST(KernelGuest, WaitpidReapsZombiesWithTheirStatus)
{
    TemporaryRoot root;
    HostResult result = probe(root, "waitpid");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "reaped=1 status=0 code=7\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "again=-1 10\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "bad_status_pointer=-14 ")) << result.out;
    EXPECT_TRUE(contains(result.out, "still_reapable=1 ")) << result.out;
}

TEST(KernelGuest, SelectWaitsUntilTheTimeOfDayLimit)
{
    TemporaryRoot root;
    HostResult result = probe(root, "select-timeout");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "waited_enough=1\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "past_limit=0 0\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "bad_limit=-1 22\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "closed_fd=-1 9\n")) << result.out;
}

TEST(KernelGuest, ArgumentsAndEnvironmentAreTheExecs)
{
    TemporaryRoot root;
    HostRunOptions options;
    options.root = root.path();
    HostResult plain = run_host({ "/tests/kernel_probe", "arguments", "two words" }, options);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(
        plain.out, "argc=3\nargv[0]=/tests/kernel_probe\nargv[1]=arguments\nargv[2]=two words\n");

    options.host_arguments = { "--env", "COLOR=blue" };
    HostResult with_environment = run_host({ "/tests/kernel_probe", "arguments" }, options);
    EXPECT_TRUE(contains(with_environment.out, "env=COLOR=blue\n")) << with_environment.out;
}

TEST(KernelGuest, MemoryMappingsAreBoundedAndChecked)
{
    TemporaryRoot root;
    HostResult result = probe(root, "memory");
    ASSERT_EQ(result.status, 0) << result.err << result.console;
    for (const char* line : { "anonymous_positive=1 0", "name=0 0", "name_unknown=-1 22",
             "exec_prot=-1 22", "huge=-1 12", "file_one_page=1 0", "file_bytes=01 zero_tail=1",
             "file_past_end=-1 22", "file_writable=-1 13", "unmap_foreign=-1 22", "unmap_own=0 0" })
        EXPECT_TRUE(contains(result.out, line)) << line << "\n" << result.out;
}

TEST(KernelGuest, OnlyTheTablesCallsExist)
{
    TemporaryRoot root;
    HostResult result = probe(root, "unknown-calls");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "unknown_99=-38 ")) << result.out;
    EXPECT_TRUE(contains(result.out, "linux_exit_number=-38 ")) << result.out;
    EXPECT_TRUE(contains(result.out, "sigreturn_outside_trampoline=-38 ")) << result.out;
}

TEST(KernelGuest, LeavingThirtyTwoBitModeEndsTheGuest)
{
    TemporaryRoot root;
    HostResult result = probe(root, "leave-32bit-mode");
    EXPECT_EQ(result.status, 128 + 31) << result.out << result.err;
    EXPECT_TRUE(contains(result.console, "made a call outside 32-bit mode")) << result.console;
}

TEST(KernelGuest, EventDeviceIsPerProcessAndCloseOnExec)
{
    TemporaryRoot root;
    HostResult result = probe(root, "devices");
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line : { "events_open=1 0", "events_read_empty=0 0", "events_isatty=0 25",
             "events_write=-1 9", "dev_null=-1 2", "isatty_bad=0 9", "after_exec_close=-1 9" })
        EXPECT_TRUE(contains(result.out, line)) << line << "\n" << result.out;
}

TEST(KernelGuest, ExitStatusIsTheFirstProgramsAndTraceShowsCalls)
{
    TemporaryRoot root;
    for (int status : { 0, 1, 7, 253, 254 }) {
        HostRunOptions options;
        options.root = root.path();
        HostResult result
            = run_host({ "/tests/kernel_probe", "exit", std::to_string(status) }, options);
        EXPECT_EQ(result.status, status);
    }
    HostRunOptions options;
    options.root = root.path();
    options.host_arguments = { "--trace" };
    HostResult traced = run_host({ "/tests/kernel_probe", "exit", "3" }, options);
    EXPECT_TRUE(contains(traced.err, "[1] get_arguments(0x")) << traced.err;
    EXPECT_TRUE(contains(traced.err, "[1] exit(3) = ?")) << traced.err;
    EXPECT_TRUE(contains(traced.err, "set_mmap_name(0x")) << traced.err;
    EXPECT_TRUE(contains(traced.err, "\"malloc pool\") = 0")) << traced.err;
}

TEST(KernelGuest, BadHostInputGetsOneClearLine)
{
    TemporaryRoot root;
    HostRunOptions options;
    options.root = root.path();
    HostResult missing = run_host({ "/tests/nothing_here" }, options);
    EXPECT_NE(missing.status, 0);
    EXPECT_TRUE(contains(missing.err, "/tests/nothing_here: No such file or directory"))
        << missing.err;

    HostResult host_binary = run_host({ "/host_binary" }, options);
    EXPECT_NE(host_binary.status, 0);
    EXPECT_TRUE(contains(host_binary.err, "not a guest executable")) << host_binary.err;

    options.root = root.path() + "/no_such_folder";
    HostResult no_root = run_host({ "/tests/kernel_probe" }, options);
    EXPECT_NE(no_root.status, 0);
    EXPECT_TRUE(contains(no_root.err, "does not exist")) << no_root.err;
}
