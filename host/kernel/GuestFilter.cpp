/*
 * Builds a seccomp program in the constructor and puts it on the calling thread in install(). i386
 * calls go to the tracer; of the x86-64 calls one form of execveat passes, and everything else
 * kills the process. So install() has to be the last step before that execveat: even a failed one
 * leaves no other 64-bit call to make.
 */
#include "GuestFilter.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

constexpr uint32_t x86_64_execveat = 322;

sock_filter statement(uint16_t code, uint32_t k)
{
    return BPF_STMT(code, k);
}

sock_filter jump(uint16_t code, uint32_t k, uint8_t if_true, uint8_t if_false)
{
    return BPF_JUMP(code, k, if_true, if_false);
}

// The low and high halves of a 64-bit field of seccomp_data (little endian).
constexpr uint32_t low_half(size_t offset)
{
    return uint32_t(offset);
}
constexpr uint32_t high_half(size_t offset)
{
    return uint32_t(offset + 4);
}

} // namespace

GuestFilter::GuestFilter(int exec_fd)
{
    constexpr uint32_t load = BPF_LD | BPF_W | BPF_ABS;
    constexpr uint16_t equal = BPF_JMP | BPF_JEQ | BPF_K;
    constexpr uint16_t ret = BPF_RET | BPF_K;
    // Jump offsets count from the next instruction, so inserting one shifts them: the 7 at 3 lands
    // on 11 (3 + 1 + 7). 3 tests the arch still loaded by 0. 8 and 9 kill when the path pointer
    // lies below 4 GiB.
    m_instructions = {
        /* 0 */ statement(load, offsetof(seccomp_data, arch)),
        /* 1 */ jump(equal, AUDIT_ARCH_I386, 0, 1),
        /* 2 */ statement(ret, SECCOMP_RET_TRACE),
        /* 3 */ jump(equal, AUDIT_ARCH_X86_64, 0, 7),
        /* 4 */ statement(load, offsetof(seccomp_data, nr)),
        /* 5 */ jump(equal, x86_64_execveat, 0, 5),
        /* 6 */ statement(load, low_half(offsetof(seccomp_data, args[0]))),
        /* 7 */ jump(equal, uint32_t(exec_fd), 0, 3),
        /* 8 */ statement(load, high_half(offsetof(seccomp_data, args[1]))),
        /* 9 */ jump(equal, 0, 1, 0),
        /* 10 */ statement(ret, SECCOMP_RET_ALLOW),
        /* 11 */ statement(ret, SECCOMP_RET_KILL_PROCESS),
    };
    m_program.len = uint16_t(m_instructions.size());
    // Points into m_instructions, which must not move or be resized afterwards.
    m_program.filter = m_instructions.data();
}

int GuestFilter::install() const
{
    // Linux demands this of a thread without CAP_SYS_ADMIN before it accepts a filter.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -errno;
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &m_program) != 0)
        return -errno;
    return 0;
}

} // namespace spawn::kernel
