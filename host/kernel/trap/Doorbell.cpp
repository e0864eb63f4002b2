#include "Doorbell.h"

#include <csignal>
#include <cstddef>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

// The doorbell only waits, so it shares the host's memory instead of getting
// a copy: a fork of the whole host (its page tables) was a good part of a
// start. Sharing memory, it must leave the C library's state alone (errno and
// the rest are the host's): it makes its calls itself, on a stack of its own.
constexpr std::size_t stack_size = 16 * 1024;

// Not instrumented by a sanitizer: its runtime's per-thread state is the
// host thread's, which the doorbell would share.
[[clang::no_sanitize("address", "undefined")]] long raw_call(long number, long a = 0, long b = 0)
{
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b) : "rcx", "r11", "memory");
    return result;
}

[[clang::no_sanitize("address", "undefined")]] int wait_for_rings(void* host)
{
    raw_call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (raw_call(SYS_getppid) != reinterpret_cast<long>(host))
        raw_call(SYS_exit, 0); // the host is gone already
    for (;;)
        raw_call(SYS_pause);
}

} // namespace

Doorbell::Doorbell()
{
    void* stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return;
    m_stack = stack;
    long host = getpid();
    m_pid = clone(wait_for_rings, static_cast<char*>(stack) + stack_size, CLONE_VM | SIGCHLD,
        reinterpret_cast<void*>(host));
}

Doorbell::~Doorbell()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, __WALL);
    }
    if (m_stack)
        munmap(m_stack, stack_size);
}

void Doorbell::ring() const
{
    kill(m_pid, SIGSTOP);
}

void Doorbell::rearm() const
{
    kill(m_pid, SIGCONT);
}

} // namespace spawn::kernel
