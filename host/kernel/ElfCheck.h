#pragma once

// Only the system's own executables run: 32-bit little-endian i386 ELF,
// statically linked (no interpreter, no dynamic section).

namespace spawn::kernel {

// 0 for a guest executable, else a negated Linux errno (ENOEXEC, EACCES, EIO).
int check_guest_executable(int fd);

} // namespace spawn::kernel
