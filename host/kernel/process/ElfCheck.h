#pragma once

// Only the system's own executables run: 32-bit little-endian i386 ELF,
// statically linked (no interpreter, no dynamic section).

#include "common/Expected.h"

#include <cstdint>

namespace spawn::kernel {

// What a program's loaded segments may take together (their zero-filled
// parts counted): they are part of the process's memory budget.
inline constexpr uint64_t max_loaded_size = 256 * 1024 * 1024;

// For a guest executable, the pages its loaded segments take; else the
// Linux errno (ENOEXEC, EACCES, EIO; ENOMEM when its loaded segments take
// more than max_loaded_size).
Expected<uint32_t> check_guest_executable(int fd);
// Why check_guest_executable refused, as a person reads it.
const char* why_not_guest_executable(const Error& error);

// A sealed in-memory copy of a file that guests may write, to check and then
// execute: what Linux loads is then what the host checked, whatever the file
// holds a moment later. A descriptor, or the Linux errno (EACCES for what is
// not a regular file, ENOMEM past max_loaded_size bytes).
Expected<int> unchangeable_copy(int fd);

} // namespace spawn::kernel
