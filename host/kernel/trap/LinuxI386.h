#pragma once

// The Linux i386 calls the host has guests make themselves (re-issued
// calls), and the two a guest may make from the vDSO: the signal returns.
// The host is x86-64, so none of these come from its own headers.

#include <cstdint>

namespace spawn::kernel::linux_i386 {

inline constexpr uint32_t open = 5;
inline constexpr uint32_t close = 6;
inline constexpr uint32_t execve = 11;
inline constexpr uint32_t sigaction = 67;
inline constexpr uint32_t munmap = 91;
inline constexpr uint32_t sigreturn = 119;
inline constexpr uint32_t clone = 120;
inline constexpr uint32_t mprotect = 125;
inline constexpr uint32_t rt_sigreturn = 173;
inline constexpr uint32_t mmap2 = 192;
inline constexpr uint32_t madvise = 219;
inline constexpr uint32_t futex = 240;

// Flags whose i386 values the host's headers may not share.
inline constexpr uint32_t clone_parent = 0x00008000;
inline constexpr uint32_t o_cloexec = 0x80000;
inline constexpr uint32_t map_fixed_noreplace = 0x100000;
inline constexpr uint32_t madv_dontfork = 10;

// A Linux call's result is an error when it lies in -4095..-1 (an address
// above 2 GiB reads negative too).
inline constexpr bool failed(int32_t result)
{
    return result < 0 && result > -4096;
}

} // namespace spawn::kernel::linux_i386
