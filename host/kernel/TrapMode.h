#pragma once

// How a guest's int 0x80 reaches the host.
//  - Ptrace: every trap is a ptrace system-call stop (PTRACE_SYSEMU); Linux
//    never runs it.
//  - Seccomp: a seccomp filter, installed before the first instruction and
//    inherited by every guest, sends each i386 call to the host as a seccomp
//    stop (SECCOMP_RET_TRACE) and ends a process that makes any other kind
//    of call. The guest runs under PTRACE_CONT between calls, so Linux alone
//    would refuse what the host does not serve.

#include <optional>
#include <string_view>

namespace spawn::kernel {

enum class TrapMode { Ptrace, Seccomp };

inline std::optional<TrapMode> trap_mode_named(std::string_view name)
{
    if (name == "ptrace")
        return TrapMode::Ptrace;
    if (name == "seccomp")
        return TrapMode::Seccomp;
    return std::nullopt;
}

inline const char* trap_mode_name(TrapMode mode)
{
    return mode == TrapMode::Seccomp ? "seccomp" : "ptrace";
}

} // namespace spawn::kernel
