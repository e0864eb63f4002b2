#pragma once

// The calls a guest can wait in: the host leaves the guest stopped at the
// call's entry and answers it later. A process waits in at most one. And
// the unit that answers them.

#include "GuestMemory.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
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

class Kernel;
class Process;

// Waits and timers (Waits.cpp): a wait is answered by its call's own rule
// (select_answer, waitpid_answer) when what it waits for comes; select
// deadlines are kept by one timer at the earliest of them.
class Waits {
public:
    explicit Waits(Kernel& kernel)
        : m_kernel(kernel)
    {
    }
    ~Waits();
    Waits(const Waits&) = delete;
    Waits& operator=(const Waits&) = delete;

    void start_timer(); // once the doorbell exists
    void arm_timer();
    void wake_select(Process&);
    void wake_blocked_waits();
    void interrupt_wait(Process&);
    void retry_output_waits(); // guests waiting for room in their output
    // CallContext::change_notice: what a pipe calls when it changes.
    std::function<void()> change_notice();

private:
    Kernel& m_kernel;
    timer_t m_timer {};
    bool m_has_timer = false;
    std::optional<std::chrono::system_clock::time_point> m_armed_deadline;
};

} // namespace spawn::kernel
