#pragma once

// The translation between Linux's error codes and the system's, whose
// constants (E_NOENT, E_BADWINDOW, ...) the window server defines for the
// whole host.

#include "../winserver/SystemErrors.h"
#include "GuestMemory.h"

namespace spawn::kernel {

using namespace spawn::ws::err;

// The system's code for a Linux errno value: row by row through the POSIX
// meaning, the nearest meaning for a Linux error with no row of its own.
int system_error_from_linux(int linux_errno);

// Why a guest string could not be had: 14 "Bad address" or 34 "Name too long".
int system_error_from(GuestMemory::StringError);

// The system's text for one of its codes ("Unknown error" outside the table).
const char* system_error_text(int code);

} // namespace spawn::kernel
