#pragma once

#include "libc/errno_table.h"

namespace spawn::ws::err {

// The system's error codes (not Linux's); window-server calls return them
// negated. The E_ prefix keeps clear of the host's <errno.h> macros.
#define SPAWN_WS_ERRNO_CONSTANT(code, name, text) inline constexpr int E_##name = code;
SPAWN_ERRNO_TABLE(SPAWN_WS_ERRNO_CONSTANT)
#undef SPAWN_WS_ERRNO_CONSTANT

} // namespace spawn::ws::err
