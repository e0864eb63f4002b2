// The system-call wrappers through the real trap: errno rule, files,
// processes, signals, time, select and memory mappings.

#include "ChildProcess.h"
#include <GuestTest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tests count on this descriptor never being open; one that opened it would break the EBADF
// checks.
constexpr int s_closed_fd = 57;
constexpr const char* s_exec_helper = "/tests/libc_exec_helper";
// The test program itself: a file of the root that is certainly there.
constexpr const char* s_own_program = "/tests/libc_tests";

// The ll suffix makes the product 64 bits wide. 5000 seconds are already 5000000000 microseconds,
// more than 32 bits hold.
long long microseconds(const timeval& tv)
{
    return tv.tv_sec * 1000000ll + tv.tv_usec;
}

timeval now()
{
    timeval tv {};
    gettimeofday(&tv, nullptr);
    return tv;
}

// Gives a moment, not a duration, because select here takes a time of day. Whole seconds are
// carried before the remainder is taken: 990000 microseconds plus 30 ms is 1020000, which becomes
// one second more and 20000. The other order would lose the second.
timeval after_ms(int ms)
{
    timeval tv = now();
    tv.tv_usec += ms * 1000;
    tv.tv_sec += tv.tv_usec / 1000000;
    tv.tv_usec %= 1000000;
    return tv;
}

// Volatile because the handler changes these behind the back of the code that polls them;
// otherwise the loop in wait_for_sigchld could keep testing an old value.
volatile int s_sigchld_count;
volatile pid_t s_reaped_pid;
volatile int s_reaped_status;

// Collects whichever child has ended and leaves pid and status for the test to check. The count
// goes up before they are stored, but the interrupted code goes on only after the handler returns,
// so it sees all three together.
void reap_child(int)
{
    s_sigchld_count = s_sigchld_count + 1;
    int status = 0;
    s_reaped_pid = waitpid(-1, &status, 0);
    s_reaped_status = status;
}

// Does nothing; the signal test only needs a second handler with an address of its own.
void other_handler(int)
{
}

// Waits (in select, which the signal interrupts) until the handler has run or ~5 s passed.
bool wait_for_sigchld(int count)
{
    for (int i = 0; i < 100 && s_sigchld_count < count; ++i) {
        // A signal that arrives after the count is checked but before select starts does not
        // interrupt it. The short limit makes that cost at most 50 ms rather than the whole wait.
        timeval deadline = after_ms(50);
        select(0, nullptr, nullptr, nullptr, &deadline);
    }
    return s_sigchld_count >= count;
}

} // namespace

TEST(errno_follows_every_wrapper_call)
{
    EXPECT_EQ(close(s_closed_fd), -1);
    EXPECT_EQ(errno, EBADF);
    pid_t pid = getpid();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(errno, EBADF); // getpid leaves errno alone
    // Even a write of no bytes goes through the wrapper, which sets errno on success as well. Code
    // that wants an earlier error must copy it before the next such call.
    EXPECT_EQ(write(STDOUT_FILENO, "", 0), 0);
    EXPECT_EQ(errno, 0); // success resets it
    EXPECT_EQ(read(s_closed_fd, nullptr, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(isatty_of_a_bad_descriptor_is_zero)
{
    // The failure shows only in errno: the result is 0 and not -1, the same as for an open file
    // that is no terminal.
    EXPECT_EQ(isatty(s_closed_fd), 0);
    EXPECT_EQ(errno, EBADF);
    // The runner hands the program files, not terminals.
    EXPECT_EQ(isatty(STDOUT_FILENO), 0);
}

TEST(open_read_close_a_file_of_the_root)
{
    int fd = open(s_own_program, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(errno, 0);
    char magic[4] = {};
    EXPECT_EQ(read(fd, magic, 4), 4);
    // The text is split because E is also a hex digit: "\x7fELF" in one piece would take it into
    // the escape.
    EXPECT_EQ(memcmp(magic,
                  "\x7f"
                  "ELF",
                  4),
        0);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(open_failures_set_errno)
{
    EXPECT_EQ(open("/no/such/file", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    // The address is not readable by the program. The call is expected to fail with an error and
    // not to end the process.
    EXPECT_EQ(open(reinterpret_cast<const char*>(16), O_RDONLY), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST(bad_pointer_gives_bad_address)
{
    EXPECT_EQ(write(STDOUT_FILENO, reinterpret_cast<const void*>(16), 4), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST(gettimeofday_advances)
{
    timeval first {};
    EXPECT_EQ(gettimeofday(&first, nullptr), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_GT(first.tv_sec, 0);
    EXPECT_LT(first.tv_usec, 1000000);
    timeval second = now();
    EXPECT_GE(microseconds(second), microseconds(first));
}

TEST(select_time_limit_is_a_time_of_day)
{
    timeval deadline = after_ms(30);
    EXPECT_EQ(select(0, nullptr, nullptr, nullptr, &deadline), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_GE(microseconds(now()), microseconds(deadline));
    // A moment already past returns at once.
    timeval past = { 1, 0 };
    timeval before = now();
    EXPECT_EQ(select(0, nullptr, nullptr, nullptr, &past), 0);
    // Tells the two readings of the argument apart: taken as a duration, { 1, 0 } would wait a
    // full second.
    EXPECT_LT(microseconds(now()) - microseconds(before), 1000000);
}

TEST(fd_set_bits)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(0, &set);
    FD_SET(9, &set);
    FD_SET(63, &set);
    // Descriptor n is bit n % 8 of byte n / 8, so 9 is bit 1 of byte 1 and 63 is bit 7 of byte 7.
    // With 8 bytes in the set, 63 is the highest descriptor that fits.
    EXPECT_EQ(set.bits[0], 0x01);
    EXPECT_EQ(set.bits[1], 0x02);
    EXPECT_EQ(set.bits[7], 0x80);
    EXPECT_TRUE(FD_ISSET(9, &set));
    FD_CLR(9, &set);
    EXPECT_FALSE(FD_ISSET(9, &set));
    EXPECT_EQ(sizeof(fd_set), 8u);
}

TEST(mmap_anonymous_memory)
{
    auto* region = static_cast<uint8_t*>(
        mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0));
    ASSERT_NE(static_cast<void*>(region), MAP_FAILED);
    EXPECT_EQ(errno, 0);
    EXPECT_LT(uintptr_t(region), 0x80000000u);
    EXPECT_EQ(region[0], 0);
    // The last byte of the 8192, to show that the mapping covers its full length.
    region[8191] = 7;
    EXPECT_EQ(region[8191], 7);
    EXPECT_EQ(set_mmap_name(region, 8192, "test region"), 0);
    EXPECT_EQ(munmap(region, 8192), 0);
    EXPECT_EQ(errno, 0);
}

TEST(mmap_failure_returns_all_bits_set)
{
    // A length of 0 is refused. The failure value is not null, so callers must compare with
    // MAP_FAILED.
    EXPECT_EQ(mmap(nullptr, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

TEST(signal_returns_the_previous_handler)
{
    sighandler_t original = signal(SIGCHLD, other_handler);
    EXPECT_NE(original, SIG_ERR);
    EXPECT_EQ(errno, 0);
    // Each call returns what the one before it installed, and the last puts the original handler
    // back for later tests.
    EXPECT_EQ(signal(SIGCHLD, reap_child), other_handler);
    EXPECT_EQ(signal(SIGCHLD, original), reap_child);
}

TEST(fork_and_waitpid)
{
    signal(SIGCHLD, SIG_DFL);
    pid_t parent = getpid();
    pid_t child = fork_child();
    if (child == 0)
        _exit(getpid() != parent ? 3 : 4);
    ASSERT_GT(child, 0);
    EXPECT_NE(child, parent);
    EXPECT_EQ(errno, 0);
    // The child reports through its status: 3 if its pid differs from the parent's, 4 if it does
    // not.
    EXPECT_EQ(exit_status_of(child), 3);
    // Nothing left to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, 0), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(sigchld_handler_reaps_the_child)
{
    s_sigchld_count = 0;
    // Installed before the fork, so even a child that ends at once finds the handler in place.
    sighandler_t previous = signal(SIGCHLD, reap_child);
    pid_t child = fork_child();
    if (child == 0)
        _exit(9);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(wait_for_sigchld(1));
    EXPECT_EQ(s_reaped_pid, child);
    EXPECT_TRUE(WIFEXITED(s_reaped_status));
    EXPECT_EQ(WEXITSTATUS(s_reaped_status), 9);
    signal(SIGCHLD, previous);
}

TEST(sigchld_interrupts_select)
{
    s_sigchld_count = 0;
    sighandler_t previous = signal(SIGCHLD, reap_child);
    pid_t child = fork_child();
    if (child == 0) {
        // Gives the parent time to enter its select. If the child ended sooner, the handler would
        // run before that call and nothing would be left to interrupt its ten-second wait.
        timeval pause = after_ms(200);
        select(0, nullptr, nullptr, nullptr, &pause);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    timeval far = after_ms(10000);
    int result = select(0, nullptr, nullptr, nullptr, &far);
    // Copied at once, because any wrapper call made while checking or reporting would overwrite
    // errno.
    int error = errno;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EINTR);
    EXPECT_LT(microseconds(now()), microseconds(far));
    EXPECT_EQ(s_sigchld_count, 1);
    EXPECT_EQ(s_reaped_pid, child);
    signal(SIGCHLD, previous);
}

TEST(execl_passes_the_argument_vector_and_no_environment)
{
    signal(SIGCHLD, SIG_DFL);
    pid_t child = fork_child();
    if (child == 0) {
        // Only comes back on failure.
        execl(s_exec_helper, "first", "second", nullptr);
        // Carries the reason out in the status: ENOENT, which is 2, would show as 102 and cannot
        // be mistaken for the helper's 42.
        _exit(100 + errno);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(exit_status_of(child), 42);
}

TEST(execl_failures)
{
    // Taken before the failing calls, since a successful execl never returns to release anything.
    // An equal figure after three failures shows that no call kept heap memory.
    size_t free_before = s_malloc_sum_free;
    EXPECT_EQ(execl("/no/such/program", "x", "y", nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(execl("/tests/not_a_program", "x", nullptr), -1);
    EXPECT_EQ(errno, ENOEXEC);
    // The list ends at once, so the argument vector is empty; the path must still be tried and its
    // error reported.
    EXPECT_EQ(execl("/no/such/program", nullptr), -1);
    EXPECT_EQ(s_malloc_sum_free, free_before); // the argument vector is released
}

// The helper's report, seen through stdout of a run of its own.
PROCESS_TEST(execl_argument_vector_starts_with_the_first_argument, 42, "", "",
    "argc=3 [alpha] [beta] [gamma] end=null\n")
{
    // The path is not added to the vector: "alpha" becomes argv[0], which is why argc is 3 and not
    // 4.
    execl(s_exec_helper, "alpha", "beta", "gamma", nullptr);
}
