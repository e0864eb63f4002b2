#pragma once

// What a running process holds, read from /proc: for tests that check a
// host stays bounded while it is attacked.

#include <sys/types.h>

namespace test {

// Its open descriptors; 0 when the process cannot be looked at.
int open_descriptors(pid_t pid);
// Its resident memory in KiB; -1 when the process cannot be looked at.
long resident_kib(pid_t pid);

} // namespace test
