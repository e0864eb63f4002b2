#pragma once

// The host area: memory the host reserves in every guest for what Linux
// reads or writes on a re-issued call (paths, exec vectors, signal actions).
// It is private anonymous memory the guest never asked for: no guest call can
// unmap, remap or share it, a fork child gets its own copy, and its input part
// is read-only to the guest, so nothing Linux reads there can change between
// the host's write and Linux's read.

#include "kernel/process/GuestMemory.h"

#include <cstddef>
#include <cstdint>

namespace spawn::kernel {

// Exec limits: the kernel's own, kept small enough for a 32-bit stack.
inline constexpr size_t max_exec_strings = 1024;
inline constexpr size_t max_exec_bytes = 128 * 1024;

struct HostArea {
    static constexpr uint32_t page_size = 4096;
    // What Linux writes back (an old signal action); the guest may write it too.
    static constexpr uint32_t output_size = page_size;
    // What Linux reads: a /proc path, or an exec's path and both vectors with
    // their strings, at the limits above.
    static constexpr uint32_t input_needed
        = 64 + 2 * (uint32_t(max_exec_strings + 1) * 4 + uint32_t(max_exec_bytes));
    static constexpr uint32_t input_size = (input_needed + page_size - 1) & ~(page_size - 1);
    static constexpr uint32_t size = output_size + input_size;

    static GuestAddress output(GuestAddress area) { return area; }
    static GuestAddress input(GuestAddress area) { return area + output_size; }
};

} // namespace spawn::kernel
