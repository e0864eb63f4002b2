#pragma once

#include "abi/errno_table.h"

// Every system-call wrapper except getpid and _exit writes errno on every call:
// the error code after a failure, 0 after a success.
extern "C" int errno;

// The error texts for the codes 0 .. SPAWN_ERRNO_COUNT - 1.
extern "C" const char* sys_errlist[SPAWN_ERRNO_COUNT];

enum ErrnoCode {
#define SPAWN_ERRNO_ENUM(code, name, text) E##name = code,
    SPAWN_ERRNO_TABLE(SPAWN_ERRNO_ENUM)
#undef SPAWN_ERRNO_ENUM
};
