#pragma once

// The calls a guest can wait in: the host leaves the guest stopped at the
// call's entry and answers it later. A process waits in at most one.

#include "GuestMemory.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace spawn::kernel {

using GuestPid = int;

struct SelectWait {
    int descriptor_count = 0;
    GuestAddress read_set = 0, write_set = 0, except_set = 0;
    uint64_t read_bits = 0, write_bits = 0;
    std::optional<std::chrono::system_clock::time_point> deadline;
};

struct WaitpidWait {
    GuestPid target = -1;
    GuestAddress status_address = 0;
};

// A write or console character waits for room in its output; the call is
// served afresh once there is.
struct OutputWait { };

using Wait = std::variant<SelectWait, WaitpidWait, OutputWait>;

} // namespace spawn::kernel
