// The guests' seccomp filter, installed in a child of the test with no
// tracer: i386 calls never reach Linux, x86-64 calls end the process but for
// the one execveat that starts the first program.

#include "kernel/GuestFilter.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using spawn::kernel::GuestFilter;

namespace {

constexpr int exec_fd = 987;

struct Outcome {
    int status = 0; // the child's wait status
    int reported = -1; // what `body` returned; -1 if it never did
};

// Runs `body` in a child under the filter. The child can make no call to
// report with (its exit is an x86-64 call too), so it leaves its answer in
// shared memory; its end by SIGSYS comes after.
template<typename Body> Outcome run_under_filter(Body body)
{
    GuestFilter filter(exec_fd, false);
    void* shared = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* reported = static_cast<volatile int*>(shared);
    *reported = -1;
    pid_t child = fork();
    if (child == 0) {
        if (filter.install() != 0)
            _exit(100);
        *reported = body();
        _exit(0);
    }
    Outcome outcome;
    waitpid(child, &outcome.status, 0);
    outcome.reported = *reported;
    munmap(shared, 4096);
    return outcome;
}

bool ended_by_filter(const Outcome& outcome)
{
    return WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGSYS;
}

// An i386 call made from this 64-bit process: Linux sees it as i386.
long i386_call(long number, long ebx = 0)
{
    long result = number;
    asm volatile("int $0x80" : "+a"(result) : "b"(ebx) : "memory", "r8", "r9", "r10", "r11");
    return result;
}

} // namespace

TEST(GuestFilter, I386CallsNeverReachLinuxWithoutATracer)
{
    // getpid, write to standard error, exit: each fails with ENOSYS.
    Outcome outcome = run_under_filter([] {
        if (i386_call(20) != -ENOSYS)
            return 1;
        if (i386_call(4, 2) != -ENOSYS)
            return 2;
        if (i386_call(1, 55) != -ENOSYS)
            return 3;
        return 0;
    });
    EXPECT_EQ(outcome.reported, 0);
    EXPECT_TRUE(ended_by_filter(outcome)) << outcome.status;
}

TEST(GuestFilter, X8664CallsEndTheProcess)
{
    struct Case {
        const char* what;
        long (*call)();
    };
    const Case cases[] = {
        { "getpid", [] { return syscall(SYS_getpid); } },
        { "write", [] { return syscall(SYS_write, 2, "x", 1); } },
        // execveat only with the host's descriptor and a path above 4 GiB
        { "execveat, another descriptor",
            [] {
                return syscall(SYS_execveat, exec_fd + 1, "", nullptr, nullptr, AT_EMPTY_PATH);
            } },
        { "execveat, a path below 4 GiB",
            [] {
                return syscall(SYS_execveat, exec_fd, reinterpret_cast<const char*>(0x1000),
                    nullptr, nullptr, AT_EMPTY_PATH);
            } },
    };
    for (const Case& c : cases) {
        auto call = c.call;
        Outcome outcome = run_under_filter([call] { return int(call() & 0x7f); });
        EXPECT_EQ(outcome.reported, -1) << c.what << " returned";
        EXPECT_TRUE(ended_by_filter(outcome)) << c.what << ": " << outcome.status;
    }
}

TEST(GuestFilter, TheStartingExecveatPasses)
{
    // With the host's descriptor (not open here) Linux runs it and answers EBADF.
    Outcome outcome = run_under_filter([] {
        static const char empty[] = "";
        long result = syscall(SYS_execveat, exec_fd, empty, nullptr, nullptr, AT_EMPTY_PATH);
        return result == -1 && errno == EBADF ? 0 : 1;
    });
    EXPECT_EQ(outcome.reported, 0);
}
