#pragma once

// The system's error codes (not Linux's) as C++ constants for the host:
// calls answer them negated. The E_ prefix keeps clear of the host's
// <errno.h> macros.

#include "abi/errno_table.h"

namespace spawn::abi {

#define SPAWN_ERROR_CODE_CONSTANT(code, name, text) inline constexpr int E_##name = code;
SPAWN_ERRNO_TABLE(SPAWN_ERROR_CODE_CONSTANT)
#undef SPAWN_ERROR_CODE_CONSTANT

} // namespace spawn::abi
