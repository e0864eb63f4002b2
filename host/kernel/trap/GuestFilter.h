#pragma once

// The seccomp filter every guest runs under with the seccomp trap mode. It is
// built before the host forks the first program and installed in the child
// right before its execveat, with no-new-privileges; Linux keeps it across
// fork and exec and no guest can remove it.
//
//  - i386 calls (int 0x80, from 32- or 64-bit code) are sent to the tracer
//    as a seccomp stop; without a tracer they fail with ENOSYS.
//  - x86-64 calls end the process, except the one execveat that starts the
//    first program: the file descriptor the host chose and a path pointer
//    above 4 GiB, where no i386 program can have memory.
//  - Any other architecture ends the process.
//  - Under --trap=patch, the call stub's futex wait on its call channel
//    (CallChannel.h) runs, from the one place in the stub it is made from,
//    with that word, that operation and no timeout; nothing else passes.

#include "common/Expected.h"

#include <linux/filter.h>
#include <vector>

namespace spawn::kernel {

class GuestFilter {
public:
    // `exec_fd`: the descriptor the starting child hands to execveat;
    // `call_channel`: let the call stub's futex wait on the call channel
    // run (--trap=patch; CallStub.h).
    GuestFilter(int exec_fd, bool call_channel);

    // In the child, after fork: no allocation (an errno-only Error holds
    // none), only prctl and seccomp.
    Expected<void> install() const;

    const std::vector<sock_filter>& instructions() const { return m_instructions; }

private:
    std::vector<sock_filter> m_instructions;
    sock_fprog m_program {};
};

} // namespace spawn::kernel
