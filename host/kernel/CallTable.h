#pragma once

// The host's table of the calls it serves: one row per call of the shared
// number list (abi/syscall_table.h, checked at compile time), plus the two
// Linux signal returns. Every other number answers 38 "No such syscall".

#include "CallAnswer.h"

#include <cstdint>

namespace spawn::kernel {

class Kernel;

struct CallRow {
    uint32_t number;
    const char* name;
    CallAnswer (Kernel::*handler)(Process&);
    // How the trace prints the three argument words: d decimal, x hex,
    // p pointer, s string, c character, o octal, - unused.
    const char* arguments;
};

// The row of `number`, or null: no such call.
const CallRow* find_call(uint32_t number);

} // namespace spawn::kernel
