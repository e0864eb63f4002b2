#pragma once

// The translation from Linux's error codes to the system's
// (abi/error_codes.h), and the system's texts for them.

#include "abi/error_codes.h"
#include "kernel/process/GuestMemory.h"

namespace spawn::kernel {

using namespace spawn::abi;

// The system's code for a Linux errno value: row by row through the POSIX
// meaning, the nearest meaning for a Linux error with no row of its own.
int system_error_from_linux(int linux_errno);

// The guest's answer for a re-issued Linux call's result: the result, or the
// system's error for Linux's, negated.
int32_t from_linux(int32_t linux_result);

// Why a guest string could not be had: 14 "Bad address" or 34 "Name too long".
int system_error_from(GuestMemory::StringError);

// The system's text for one of its codes ("Unknown error" outside the table).
const char* system_error_text(int code);

} // namespace spawn::kernel
