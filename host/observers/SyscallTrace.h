#pragma once

// The trace: one line per served guest call, with the process, the call's
// name, its arguments decoded by the call table's format, its result and the
// error's name and text; signals delivered and how processes ended; on
// request a table of counts, errors and times at the end.
//   [3] open("/res/fonts/NelvaRegular8x10.font", O_RDONLY, 0) = 4
//   [3] close(9) = -9 EBADF (Bad fd number)
//   [3] --- SIGCHLD ---
//   [4] +++ exited with 3 +++
// Guest memory is read with bounds: a pointer that cannot be read shows as
// its address, strings and buffers are cut (`"abc"...`).

#include "kernel/calls/CallTable.h"
#include "kernel/files/Output.h"
#include "kernel/trap/Registers.h"

#include <array>
#include <bitset>
#include <chrono>
#include <string>
#include <string_view>

namespace spawn::kernel {

class GuestMemory;

struct TraceSettings {
    int fd = -1; // -1: no trace
    bool lines = true; // a line per call; false: only the summary
    std::bitset<call_index_size> calls = std::bitset<call_index_size>().set(); // by number
    bool other_numbers = true; // numbers without a row
    bool failed_only = false; // lines only for calls that answered an error
    bool timestamps = false; // each line starts with the time of day
    bool summary = false; // the table at the end
};

// Selects the calls of `--trace=LIST`: names and %groups separated by
// commas ("open,read", "%file,%memory"), "all", or "!" before the list for
// every call but those. Returns what is wrong with `list`, empty if nothing.
std::string select_traced_calls(std::string_view list, TraceSettings&);

// The call a process is in, as far as the trace knows it.
struct TracedCall {
    bool active = false; // traced: the answer writes its line
    const CallRow* row = nullptr;
    uint32_t number = 0;
    uint32_t arguments[3] {};
    std::string shown[3]; // the arguments decoded when the call was made
    std::chrono::steady_clock::time_point started;
    std::string timestamp;
};

class SyscallTrace {
public:
    // Lines go through `output` (may be null: written directly).
    explicit SyscallTrace(TraceSettings settings, Output* output = nullptr)
        : m_settings(std::move(settings))
        , m_output(output)
    {
    }

    bool enabled() const { return m_settings.fd >= 0; }

    // The call as it is made; `row` is the call's (null: a number without one).
    void begin_call(TracedCall&, const CallRow* row, const Registers&, const GuestMemory&) const;
    // The call answered `result`: what it wrote is read now.
    void end_call(int pid, TracedCall&, int32_t result, const GuestMemory&);
    // The call does not return (exit, a process the host ended): "= ?".
    void end_call_without_return(int pid, TracedCall&);

    void write_signal(int pid, int signal) const; // --- SIGCHLD ---
    void write_process_end(int pid, int wait_status) const; // +++ exited with 3 +++
    // The table of counts, errors and times, when asked for; once.
    void write_summary();

    // `bytes` quoted and escaped, with "..." after when `cut`.
    static std::string quoted(std::string_view bytes, bool cut = false);

private:
    std::string prefix(int pid, const std::string& timestamp) const;
    std::string line_of(int pid, const TracedCall&, const std::string& arguments) const;
    void count(const TracedCall&, bool failed);
    void write_line(const std::string&) const;

    TraceSettings m_settings;
    Output* m_output;
    struct Count {
        uint64_t calls = 0;
        uint64_t errors = 0;
        std::chrono::nanoseconds time {};
    };
    // By number; the last counts every number past the index.
    std::array<Count, call_index_size + 1> m_counts {};
    bool m_summary_written = false;
};

} // namespace spawn::kernel
