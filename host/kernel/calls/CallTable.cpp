// The calls the host serves, one row each. Adding a call: its number in
// abi/syscall_table.h, its row here, its handler in a *Calls.cpp file (see
// docs/platform.md).

#include "CallTable.h"

#include "FileCalls.h"
#include "GuiCalls.h"
#include "MemoryCalls.h"
#include "ProcessCalls.h"
#include "SignalCalls.h"
#include "TerminalCalls.h"
#include "TimeCalls.h"
#include "abi/syscall_table.h"
#include "kernel/trap/LinuxI386.h"

#include <array>
#include <string_view>
#include <utility>

namespace spawn::kernel {

namespace {

constexpr uint32_t index_size = call_index_size;

template<size_t N> constexpr bool has_row(const CallRow (&rows)[N], uint32_t number)
{
    for (const CallRow& row : rows)
        if (row.number == number)
            return true;
    return false;
}

template<size_t N> constexpr bool rows_are_distinct_and_indexed(const CallRow (&rows)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (rows[i].number >= index_size)
            return false;
        // A buffer's length is the argument after it.
        const TraceArg* arguments = rows[i].format.arguments;
        if (arguments[2] == TraceArg::bytes_in
            || (arguments[0] == TraceArg::bytes_in && arguments[1] != TraceArg::number)
            || (arguments[1] == TraceArg::bytes_in && arguments[2] != TraceArg::number))
            return false;
        for (size_t j = i + 1; j < N; ++j)
            if (rows[i].number == rows[j].number)
                return false;
    }
    return true;
}

// Number -> row + 1 (0: no such call).
template<size_t N> constexpr std::array<uint8_t, index_size> index_of(const CallRow (&rows)[N])
{
    static_assert(N < 255);
    std::array<uint8_t, index_size> index {};
    for (size_t i = 0; i < N; ++i)
        index[rows[i].number] = uint8_t(i + 1);
    return index;
}

} // namespace

const CallRow* find_call(uint32_t call_number)
{
    // Each row: the call, its group, its path under --trap=patch, then how
    // the trace shows its arguments (and, after them, its result when that
    // is not a plain number).
#define SPAWN_CALL(name, group, path, ...)                                                         \
    CallRow                                                                                        \
    {                                                                                              \
        SC_##name, #name, &sys_##name, CallGroup::group, CallPath::path,                           \
        {                                                                                          \
            __VA_ARGS__                                                                            \
        }                                                                                          \
    }
    using enum TraceArg;
    static constexpr CallRow rows[] = {
        // Processes (ProcessCalls.cpp)
        SPAWN_CALL(exit, process, trapped, number),
        SPAWN_CALL(getpid, process, trapped),
        SPAWN_CALL(fork, process, trapped),
        SPAWN_CALL(execve, process, trapped, string, argv, address),
        SPAWN_CALL(waitpid, process, forwarded, number, wait_status_out, wait_options),
        SPAWN_CALL(get_arguments, process, forwarded, address, address),
        SPAWN_CALL(get_environment, process, forwarded, address),
        // Signals (SignalCalls.cpp)
        SPAWN_CALL(sigaction, signal, trapped, signal, sigaction_in, address),
        { linux_i386::sigreturn, "sigreturn", &sys_signal_return, CallGroup::signal,
            CallPath::trapped, {} },
        { linux_i386::rt_sigreturn, "rt_sigreturn", &sys_signal_return, CallGroup::signal,
            CallPath::trapped, {} },
        // Files and devices (FileCalls.cpp)
        SPAWN_CALL(dbgputch, file, forwarded, character),
        SPAWN_CALL(open, file, forwarded, string, open_flags, mode),
        SPAWN_CALL(close, file, forwarded, number),
        SPAWN_CALL(read, file, forwarded, number, bytes_out, number),
        SPAWN_CALL(write, file, forwarded, number, bytes_in, number),
        SPAWN_CALL(isatty, file, forwarded, number),
        // Memory (MemoryCalls.cpp)
        SPAWN_CALL(mmap, memory, trapped, mmap_request, none, none, TraceResult::address),
        SPAWN_CALL(munmap, memory, trapped, address, number),
        SPAWN_CALL(set_mmap_name, memory, forwarded, address, number, string),
        // Time and waiting (TimeCalls.cpp)
        SPAWN_CALL(gettimeofday, time, forwarded, timeval_out),
        SPAWN_CALL(select, time, forwarded, select_request),
        // The window server (GuiCalls.cpp)
        SPAWN_CALL(gui_create_window, gui, forwarded, window_params),
        SPAWN_CALL(gui_destroy_window, gui, forwarded, number),
        SPAWN_CALL(gui_get_window_backing_store, gui, trapped, number, store_info_out),
        SPAWN_CALL(gui_release_window_backing_store, gui, forwarded, number),
        SPAWN_CALL(gui_invalidate_window, gui, forwarded, number, rect_in),
        SPAWN_CALL(gui_set_window_title, gui, forwarded, number, bytes_in, number),
        SPAWN_CALL(gui_get_window_rect, gui, forwarded, number, rect_out),
        SPAWN_CALL(gui_set_window_rect, gui, forwarded, number, rect_in),
        SPAWN_CALL(gui_notify_paint_finished, gui, forwarded, number, rect_in),
        SPAWN_CALL(gui_set_global_cursor_tracking_enabled, gui, forwarded, number, number),
        // The host platform's extensions (TerminalCalls.cpp)
        SPAWN_CALL(pipe, file, forwarded, descriptor_pair_out, open_flags),
        SPAWN_CALL(dup2, file, forwarded, number, number),
        SPAWN_CALL(kill, signal, forwarded, number, signal),
        SPAWN_CALL(read_folder, file, forwarded, folder_request),
    };
#undef SPAWN_CALL

    // Every call of the shared list is served: a number without a row fails
    // the build rather than answering 38 at run time.
#define SPAWN_CALL_HAS_ROW(number, name)                                                           \
    static_assert(has_row(rows, number), "the call " #name " has no row in the call table");
    SPAWN_SYSCALL_TABLE(SPAWN_CALL_HAS_ROW)
#undef SPAWN_CALL_HAS_ROW
    static_assert(rows_are_distinct_and_indexed(rows),
        "each number has one row, below the index size; each buffer is followed by its length");

    static constexpr auto index = index_of(rows);
    if (call_number >= index_size || index[call_number] == 0)
        return nullptr;
    return &rows[index[call_number] - 1];
}

bool find_call_group(std::string_view name, CallGroup& group)
{
    static constexpr std::pair<std::string_view, CallGroup> groups[] = {
        { "process", CallGroup::process },
        { "signal", CallGroup::signal },
        { "file", CallGroup::file },
        { "memory", CallGroup::memory },
        { "time", CallGroup::time },
        { "gui", CallGroup::gui },
    };
    for (auto& [known, value] : groups) {
        if (known == name) {
            group = value;
            return true;
        }
    }
    return false;
}

} // namespace spawn::kernel
