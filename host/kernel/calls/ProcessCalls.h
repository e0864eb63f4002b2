#pragma once

// Processes: exit, getpid, fork, exec, waitpid, arguments and environment.
// Each handler serves one row of the call table (CallTable.cpp).

#include "CallContext.h"

#include <optional>

namespace spawn::kernel {

CallAnswer sys_exit(CallContext&);
CallAnswer sys_getpid(CallContext&);
CallAnswer sys_fork(CallContext&);
CallAnswer sys_execve(CallContext&);
CallAnswer sys_waitpid(CallContext&);
CallAnswer sys_get_arguments(CallContext&);
CallAnswer sys_get_environment(CallContext&);

// A waitpid's answer once a child it waits for has ended (reaped then),
// or nothing yet: at the call, and when a child of the caller ends.
std::optional<CallAnswer> waitpid_answer(CallContext&, const WaitpidWait&);

} // namespace spawn::kernel
