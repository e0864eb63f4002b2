// The guests' seccomp filter, installed in a child of the test with no
// tracer: i386 calls never reach Linux, x86-64 calls end the process but for
// the one execveat that starts the first program.

#include "kernel/trap/CallChannel.h"
#include "kernel/trap/CallStub.h"
#include "kernel/trap/GuestFilter.h"
#include "kernel/trap/LinuxI386.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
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
template<typename Body> Outcome run_under_filter(Body body, bool call_channel = false)
{
    GuestFilter filter(exec_fd, call_channel);
    void* shared = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* reported = static_cast<volatile int*>(shared);
    *reported = -1;
    pid_t child = fork();
    if (child == 0) {
        if (!filter.install())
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

namespace {

using spawn::kernel::CallStub;
using spawn::kernel::ChannelLayout;

// Runs the i386 call in eax..esi from a trap instruction at `trap_end` - 2
// (followed by a ret), as the stub makes its one call.
int32_t call_from(uint32_t trap_end, long eax, long ebx, long ecx, long edx, long esi)
{
    uint64_t target = trap_end - 2;
    asm volatile("sub $128, %%rsp\n" // past the red zone
                 "call *%[target]\n"
                 "add $128, %%rsp"
                 : "+a"(eax)
                 : [target] "r"(target), "b"(ebx), "c"(ecx), "d"(edx), "S"(esi)
                 : "memory", "r8", "r9", "r10", "r11");
    return int32_t(eax);
}

} // namespace

TEST(GuestFilter, OnlyTheStubsFutexWaitOnItsChannelPassesInPatchMode)
{
    // The stub's page with its trap where the filter expects it and one
    // more elsewhere, and the channel's state word (0, so that a wait for 1
    // that reaches Linux answers EAGAIN at once).
    void* stub = mmap(reinterpret_cast<void*>(uintptr_t(CallStub::address)), CallStub::size,
        PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1,
        0);
    void* channel
        = mmap(reinterpret_cast<void*>(uintptr_t(ChannelLayout::address)), ChannelLayout::size,
            PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(uintptr_t(stub), CallStub::address);
    ASSERT_EQ(uintptr_t(channel), ChannelLayout::address);
    const uint32_t stub_trap = CallStub::forward_wait_trap_end();
    const uint32_t other_trap = stub_trap + 16;
    auto* code = static_cast<unsigned char*>(stub);
    memset(code, 0xcc, CallStub::size);
    for (uint32_t end : { stub_trap, other_trap })
        memcpy(code + (end - 2 - CallStub::address), "\xcd\x80\xc3", 3);

    constexpr long futex = spawn::kernel::linux_i386::futex;
    constexpr long state = ChannelLayout::address + ChannelLayout::state;
    static timespec forever {};
    struct Case {
        const char* what;
        uint32_t from;
        long number, address, op, value, timeout;
        int32_t answer; // -11: Linux ran it; -38: the filter stopped it (no tracer here)
    };
    const Case cases[] = {
        { "the stub's wait", stub_trap, futex, state, FUTEX_WAIT, 1, 0, -EAGAIN },
        { "from elsewhere", other_trap, futex, state, FUTEX_WAIT, 1, 0, -ENOSYS },
        { "another word", stub_trap, futex, state + 4, FUTEX_WAIT, 1, 0, -ENOSYS },
        { "a wake", stub_trap, futex, state, FUTEX_WAKE, 1, 0, -ENOSYS },
        { "a private wait", stub_trap, futex, state, FUTEX_WAIT_PRIVATE, 1, 0, -ENOSYS },
        { "a requeue", stub_trap, futex, state, FUTEX_CMP_REQUEUE, 1, 0, -ENOSYS },
        { "a time limit", stub_trap, futex, state, FUTEX_WAIT, 1, long(uintptr_t(&forever)),
            -ENOSYS },
        { "another call", stub_trap, 20 /* getpid */, state, FUTEX_WAIT, 1, 0, -ENOSYS },
    };
    for (bool with_channel : { true, false }) {
        for (const Case& c : cases) {
            Outcome outcome = run_under_filter(
                [&c] { return call_from(c.from, c.number, c.address, c.op, c.value, c.timeout); },
                with_channel);
            // Without the channel's rule (the seccomp mode) nothing passes.
            int32_t expected = with_channel ? c.answer : -ENOSYS;
            EXPECT_EQ(outcome.reported, expected) << c.what << (with_channel ? "" : " (seccomp)");
        }
    }
    munmap(stub, CallStub::size);
    munmap(channel, ChannelLayout::size);
}
