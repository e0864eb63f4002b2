#pragma once

// Files and devices: open, close, read, write, isatty and the debug console.
// Each handler serves one row of the call table (CallTable.cpp).

#include "CallContext.h"

namespace spawn::kernel {

CallAnswer sys_dbgputch(CallContext&);
CallAnswer sys_open(CallContext&);
CallAnswer sys_close(CallContext&);
CallAnswer sys_read(CallContext&);
CallAnswer sys_write(CallContext&);
CallAnswer sys_isatty(CallContext&);

} // namespace spawn::kernel
