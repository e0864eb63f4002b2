#pragma once

// The host platform's extensions, what a terminal needs: pipes, descriptor
// copies, signals to a process and reading a folder.
// Each handler serves one row of the call table (CallTable.cpp).

#include "CallContext.h"

namespace spawn::kernel {

CallAnswer sys_pipe(CallContext&);
CallAnswer sys_dup2(CallContext&);
CallAnswer sys_kill(CallContext&);
CallAnswer sys_read_folder(CallContext&);

} // namespace spawn::kernel
