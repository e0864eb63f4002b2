#pragma once

// Memory: anonymous and file mappings, and names for regions.
// Each handler serves one row of the call table (CallTable.cpp).

#include "CallContext.h"

namespace spawn::kernel {

CallAnswer sys_mmap(CallContext&);
CallAnswer sys_munmap(CallContext&);
CallAnswer sys_set_mmap_name(CallContext&);

} // namespace spawn::kernel
