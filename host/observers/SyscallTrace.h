#pragma once

// The trace, in the usual Linux trace format: one line per served guest
// call, with the process, the call's name, its arguments decoded by the call
// table's format, its result and the error's name and text; signals
// delivered and how processes ended; on request a table of counts, errors
// and times at the end.
//   [3] open("/res/fonts/NelvaRegular8x10.font", O_RDONLY, 0) = 4
//   [3] close(9) = -1 EBADF (Bad fd number)
//   [3] waitpid(4,  <unfinished ...>       a call that waits while others' lines come
//   [4] dbgputch("done\n") = 0 (5 calls)   the console's characters, a line at a time
//   [4] +++ exited with 3 +++
//   [3] <... waitpid resumed>[{WIFEXITED(s) && WEXITSTATUS(s) == 3}], 0) = 4
//   [3] --- SIGCHLD ---
// Guest memory is read with bounds: a pointer that cannot be read shows as
// its address, strings and buffers are cut (`"abc"...`).

#include "kernel/Observer.h"
#include "kernel/calls/CallTable.h"
#include "kernel/files/Output.h"

#include <array>
#include <bitset>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace spawn::kernel {

class GuestMemory;

struct TraceSettings {
    int fd = -1; // -1: no trace
    bool lines = true; // a line per call; false: only the summary
    std::bitset<call_index_size> calls = std::bitset<call_index_size>().set(); // by number
    bool other_numbers = true; // numbers without a row
    bool failed_only = false; // lines only for calls that answered an error
    bool timestamps = false; // each line starts with the time of day
    bool durations = false; // each line ends with the time spent in the call
    std::size_t string_limit = 32; // bytes shown of a buffer or an exec vector's string
    bool summary = false; // the table at the end
};
// The most --trace-string-limit takes: the most one read or write moves.
inline constexpr std::size_t max_trace_string_limit = std::size_t(1) << 20;

// Selects the calls of `--trace=LIST`: names and %groups separated by
// commas ("open,read", "%file,%memory"), "all", or "!" before the list for
// every call but those. Returns what is wrong with `list`, empty if nothing.
std::string select_traced_calls(std::string_view list, TraceSettings&);

class SyscallTrace final : public Observer {
public:
    // Lines go through `output` (may be null: written directly).
    explicit SyscallTrace(TraceSettings settings, Output* output = nullptr)
        : m_settings(std::move(settings))
        , m_output(output)
    {
    }

    void call_entered(const Process&) override;
    void call_settled(const Process&, const CallAnswer&) override;
    void signal_delivered(const Process&, int signal, bool held) override; // --- SIGCHLD ---
    void process_started(GuestPid, GuestPid, std::string_view) override { }
    void program_changed(GuestPid, std::string_view) override { }
    void process_ended(GuestPid, int wait_status) override; // +++ exited with 3 +++
    // The lines still owed, then the table when asked for; once.
    void finish() override;

    // `bytes` quoted and escaped, with "..." after when `cut`.
    static std::string quoted(std::string_view bytes, bool cut = false);

private:
    // The call a process is in.
    struct Call {
        bool active = false; // traced: its answer writes its line
        const CallRow* row = nullptr;
        uint32_t number = 0;
        uint32_t arguments[3] {};
        std::string shown[3]; // the arguments decoded when the call was made
        std::chrono::steady_clock::time_point started;
        std::string timestamp;
        bool owed = false; // it waits, and its line has not been started
        bool cut = false; // "<unfinished ...>" was written: its end is "<... resumed>"
    };
    // Console characters (one call each) gathered into the line they print.
    struct ConsoleLine {
        GuestPid pid = 0;
        std::string text;
        std::size_t calls = 0;
        std::string timestamp;
        std::chrono::nanoseconds time {};
    };

    void end_call(GuestPid, Call&, int32_t result, bool injected, const GuestMemory&);
    void end_without_return(GuestPid, Call&);
    bool gather_console(GuestPid, Call&, int32_t result);
    std::string prefix(GuestPid, const std::string& timestamp) const;
    // The line up to its first argument the call fills in, and the rest.
    std::pair<std::string, std::string> halves(const Call&) const;
    std::string duration(const Call&) const;
    void count(const Call&, bool failed);
    // Writes `line`, after what is owed: the console line gathered and the
    // start of every call that waits, except `completing`'s.
    void emit(const std::string& line, const Call* completing = nullptr);
    void write_owed(const Call* completing);
    void write_console_line();
    void write_summary();
    void write_line(const std::string&) const;

    TraceSettings m_settings;
    Output* m_output;
    std::map<GuestPid, Call> m_calls; // a live process's
    std::vector<GuestPid> m_owed; // processes whose waiting call's line is owed, oldest first
    ConsoleLine m_console; // pid 0: none
    struct Count {
        uint64_t calls = 0;
        uint64_t errors = 0;
        std::chrono::nanoseconds time {};
    };
    // By number; the last counts every number past the index.
    std::array<Count, call_index_size + 1> m_counts {};
    bool m_finished = false;
};

} // namespace spawn::kernel
