#pragma once

// Signals: the SIGCHLD action and the signal return (sigreturn and
// rt_sigreturn share one handler).
// Each handler serves one row of the call table (CallTable.cpp).

#include "CallContext.h"

namespace spawn::kernel {

CallAnswer sys_sigaction(CallContext&);
CallAnswer sys_signal_return(CallContext&);

} // namespace spawn::kernel
