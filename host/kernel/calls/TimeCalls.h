#pragma once

// Time and waiting: gettimeofday and select.
// Each handler serves one row of the call table (CallTable.cpp).

#include "CallContext.h"

#include <optional>

namespace spawn::kernel {

CallAnswer sys_gettimeofday(CallContext&);
CallAnswer sys_select(CallContext&);

// A select's answer when a descriptor it waits for is ready or its time
// is up, or nothing yet: at the call, and at every wake-up.
std::optional<CallAnswer> select_answer(CallContext&, const SelectWait&, bool timed_out);

} // namespace spawn::kernel
