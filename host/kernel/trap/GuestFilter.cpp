/*
 * Builds a classic BPF program in the constructor and loads it into the calling process with
 * install(). The program branches on the architecture first, since a call number means nothing
 * without it. i386 calls go to the tracer, after the futex rule when a call channel is used;
 * x86-64 calls must match one execveat. m_program points into m_instructions.
 */
#include "GuestFilter.h"

#include "CallChannel.h"
#include "CallStub.h"
#include "LinuxI386.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <linux/audit.h>
#include <linux/futex.h>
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

// Distances count from the next instruction: at index 1, distances 0 and 1 lead to indexes 2 and
// 3.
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
    // BPF loads 32 bits at a time: args[1] starts at byte 24, so its high half is at 28.
    return uint32_t(offset + 4);
}

} // namespace

GuestFilter::GuestFilter(int exec_fd, bool call_channel)
{
    constexpr uint32_t load = BPF_LD | BPF_W | BPF_ABS;
    constexpr uint16_t equal = BPF_JMP | BPF_JEQ | BPF_K;
    constexpr uint16_t ret = BPF_RET | BPF_K;
    // Each failed x86-64 check lands on the final kill: from index 5, distance 5 leads to 11. The
    // last test is inverted: a zero high half jumps over the allow.
    m_instructions = {
        statement(load, offsetof(seccomp_data, arch)),
        jump(equal, AUDIT_ARCH_I386, 0, 1),
        statement(ret, SECCOMP_RET_TRACE), // replaced below by the channel's rule
        jump(equal, AUDIT_ARCH_X86_64, 0, 7),
        statement(load, offsetof(seccomp_data, nr)),
        jump(equal, x86_64_execveat, 0, 5),
        statement(load, low_half(offsetof(seccomp_data, args[0]))),
        jump(equal, uint32_t(exec_fd), 0, 3),
        statement(load, high_half(offsetof(seccomp_data, args[1]))),
        jump(equal, 0, 1, 0),
        statement(ret, SECCOMP_RET_ALLOW),
        statement(ret, SECCOMP_RET_KILL_PROCESS),
    };
    if (call_channel) {
        // The stub's futex wait, from its one trap, on the channel's state
        // word, with no timeout, runs; every other i386 call still stops in
        // the host.
        GuestAddress wait_end = CallStub::forward_wait_trap_end();
        constexpr uint32_t state = ChannelLayout::address + ChannelLayout::state;
        // Each mismatch leads to index 12, as 1 + 1 + 10 does. The operation is compared whole, so
        // FUTEX_WAIT with FUTEX_PRIVATE_FLAG still stops in the host.
        std::vector<sock_filter> rule = {
            /* 0 */ statement(load, offsetof(seccomp_data, nr)),
            /* 1 */ jump(equal, linux_i386::futex, 0, 10),
            /* 2 */ statement(load, high_half(offsetof(seccomp_data, instruction_pointer))),
            /* 3 */ jump(equal, 0, 0, 8),
            /* 4 */ statement(load, low_half(offsetof(seccomp_data, instruction_pointer))),
            /* 5 */ jump(equal, wait_end, 0, 6),
            /* 6 */ statement(load, low_half(offsetof(seccomp_data, args[0]))),
            /* 7 */ jump(equal, state, 0, 4),
            /* 8 */ statement(load, low_half(offsetof(seccomp_data, args[1]))),
            /* 9 */ jump(equal, FUTEX_WAIT, 0, 2),
            /* 10 */ statement(load, low_half(offsetof(seccomp_data, args[3]))),
            /* 11 */ jump(equal, 0, 1, 0),
            /* 12 */ statement(ret, SECCOMP_RET_TRACE),
            /* 13 */ statement(ret, SECCOMP_RET_ALLOW),
        };
        // Not i386: past the rule instead of past its one return.
        m_instructions[1].jf = uint8_t(rule.size());
        // The x86-64 test moves from index 3 to 16, which is 1 + 1 + 14; later jumps are relative
        // and stay valid.
        m_instructions.erase(m_instructions.begin() + 2);
        m_instructions.insert(m_instructions.begin() + 2, rule.begin(), rule.end());
    }
    // Set after the last edit, because insert can reallocate the vector.
    m_program.len = uint16_t(m_instructions.size());
    m_program.filter = m_instructions.data();
}

Expected<void> GuestFilter::install() const
{
    // Must come first: without it or CAP_SYS_ADMIN, Linux refuses the filter with EACCES.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return Error::from_errno(errno);
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &m_program) != 0)
        return Error::from_errno(errno);
    return {};
}

} // namespace spawn::kernel
