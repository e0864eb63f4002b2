#pragma once

// The system's error codes (not Linux's) and the translation between them.

#include "../../libc/errno_table.h"

namespace spawn::kernel {

enum SystemError : int {
#define SPAWN_SYSTEM_ERROR(code, name, text) SYS_E##name = code,
    SPAWN_ERRNO_TABLE(SPAWN_SYSTEM_ERROR)
#undef SPAWN_SYSTEM_ERROR
};

// The system's code for a Linux errno value: row by row through the POSIX
// meaning, the nearest meaning for a Linux error with no row of its own.
int system_error_from_linux(int linux_errno);

// The system's text for one of its codes ("Unknown error" outside the table).
const char* system_error_text(int code);

} // namespace spawn::kernel
