#pragma once

// How a guest's int 0x80 reaches the host.
//  - Ptrace: every trap is a ptrace system-call stop (PTRACE_SYSEMU); Linux
//    never runs it.
//  - Seccomp: a seccomp filter, installed before the first instruction and
//    inherited by every guest, sends each i386 call to the host as a seccomp
//    stop (SECCOMP_RET_TRACE) and ends a process that makes any other kind
//    of call. The guest runs under PTRACE_CONT between calls, so Linux alone
//    would refuse what the host does not serve.
//  - Patch: the seccomp mode, plus a call stub the host places in every
//    program (CallStub.h) and call sites it rewrites on their first trap to
//    call the stub, which answers calls that only read what the host wrote
//    there (getpid) without leaving the guest, and forwards the calls the
//    host serves through the program's call channel (CallChannel.h), a page
//    shared with the host alone, without a stop.

#include <optional>
#include <string_view>

namespace spawn::kernel {

enum class TrapMode { Ptrace, Seccomp, Patch };

// Whether guests run under the seccomp filter and PTRACE_CONT.
inline bool uses_seccomp_filter(TrapMode mode)
{
    return mode != TrapMode::Ptrace;
}

inline std::optional<TrapMode> trap_mode_named(std::string_view name)
{
    if (name == "ptrace")
        return TrapMode::Ptrace;
    if (name == "seccomp")
        return TrapMode::Seccomp;
    if (name == "patch")
        return TrapMode::Patch;
    return std::nullopt;
}

inline const char* trap_mode_name(TrapMode mode)
{
    return mode == TrapMode::Patch ? "patch" : mode == TrapMode::Seccomp ? "seccomp" : "ptrace";
}

} // namespace spawn::kernel
