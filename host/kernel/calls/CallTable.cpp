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

// Bounds both the call numbers a row may use and the size of the lookup array.
constexpr uint32_t index_size = call_index_size;

// Used in static assertions, so this linear search costs nothing when a call is served.
template<size_t N> constexpr bool has_row(const CallRow (&rows)[N], uint32_t number)
{
    for (const CallRow& row : rows)
        if (row.number == number)
            return true;
    return false;
}

// Checks at build time what index_of() and the trace rely on: numbers inside the index, no number
// used twice, and each input buffer directly followed by its length.
template<size_t N> constexpr bool rows_are_distinct_and_indexed(const CallRow (&rows)[N])
{
    for (size_t i = 0; i < N; ++i) {
        // index_of() uses the number as an array position, so it must lie below the size.
        if (rows[i].number >= index_size)
            return false;
        // A buffer's length is the argument after it.
        const TraceArg* arguments = rows[i].format.arguments;
        // A buffer in the last slot has no argument after it and is refused outright. The row of
        // write passes: its BytesIn in slot 1 is followed by a Number in slot 2.
        if (arguments[2] == TraceArg::BytesIn
            || (arguments[0] == TraceArg::BytesIn && arguments[1] != TraceArg::Number)
            || (arguments[1] == TraceArg::BytesIn && arguments[2] != TraceArg::Number))
            return false;
        // With two rows for one number, the later would replace the earlier in the index and leave
        // its handler unreachable.
        for (size_t j = i + 1; j < N; ++j)
            if (rows[i].number == rows[j].number)
                return false;
    }
    return true;
}

// Number -> row + 1 (0: no such call).
template<size_t N> constexpr std::array<uint8_t, index_size> index_of(const CallRow (&rows)[N])
{
    // Row + 1 has to fit in a uint8_t, with 0 kept to mean that there is no row.
    static_assert(N < 255);
    std::array<uint8_t, index_size> index {};
    // The first row stores 1 at its call number, the second 2, and so on; positions without a row
    // keep the 0 from the initialiser.
    for (size_t i = 0; i < N; ++i)
        index[rows[i].number] = uint8_t(i + 1);
    return index;
}

} // namespace

// Finds the row for a number, or null if there is none. The table and its index are built at
// compile time, so a lookup takes two array reads, and the returned pointer stays valid for the
// whole run.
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
    // The order of rows is free, since the index finds them by number. SPAWN_CALL derives the
    // number, the traced name and the handler from one word, so a handler must be called sys_ plus
    // that name. The two signal returns are written out because they take their numbers from
    // linux_i386 and share one handler. In the row of mmap, the two None entries fill the unused
    // argument slots so that TraceResult::Address lands in the result's place.
    static constexpr CallRow rows[] = {
        // Processes (ProcessCalls.cpp)
        SPAWN_CALL(exit, Process, Trapped, Number),
        SPAWN_CALL(getpid, Process, Trapped),
        SPAWN_CALL(fork, Process, Trapped),
        SPAWN_CALL(execve, Process, Trapped, String, Argv, Address),
        SPAWN_CALL(waitpid, Process, Forwarded, Number, WaitStatusOut, WaitOptions),
        SPAWN_CALL(get_arguments, Process, Forwarded, Address, Address),
        SPAWN_CALL(get_environment, Process, Forwarded, Address),
        // Signals (SignalCalls.cpp)
        SPAWN_CALL(sigaction, Signal, Trapped, Signal, SigactionIn, Address),
        { linux_i386::sigreturn, "sigreturn", &sys_signal_return, CallGroup::Signal,
            CallPath::Trapped, {} },
        { linux_i386::rt_sigreturn, "rt_sigreturn", &sys_signal_return, CallGroup::Signal,
            CallPath::Trapped, {} },
        // Files and devices (FileCalls.cpp)
        SPAWN_CALL(dbgputch, File, Forwarded, Character),
        SPAWN_CALL(open, File, Forwarded, String, OpenFlags, Mode),
        SPAWN_CALL(close, File, Forwarded, Number),
        SPAWN_CALL(read, File, Forwarded, Number, BytesOut, Number),
        SPAWN_CALL(write, File, Forwarded, Number, BytesIn, Number),
        SPAWN_CALL(isatty, File, Forwarded, Number),
        // Memory (MemoryCalls.cpp)
        SPAWN_CALL(mmap, Memory, Trapped, MmapRequest, None, None, TraceResult::Address),
        SPAWN_CALL(munmap, Memory, Trapped, Address, Number),
        SPAWN_CALL(set_mmap_name, Memory, Forwarded, Address, Number, String),
        // Time and waiting (TimeCalls.cpp)
        SPAWN_CALL(gettimeofday, Time, Forwarded, TimevalOut),
        SPAWN_CALL(select, Time, Forwarded, SelectRequest),
        // The window server (GuiCalls.cpp)
        SPAWN_CALL(gui_create_window, Gui, Forwarded, WindowParams),
        SPAWN_CALL(gui_destroy_window, Gui, Forwarded, Number),
        SPAWN_CALL(gui_get_window_backing_store, Gui, Trapped, Number, StoreInfoOut),
        SPAWN_CALL(gui_release_window_backing_store, Gui, Forwarded, Number),
        SPAWN_CALL(gui_invalidate_window, Gui, Forwarded, Number, RectIn),
        SPAWN_CALL(gui_set_window_title, Gui, Forwarded, Number, BytesIn, Number),
        SPAWN_CALL(gui_get_window_rect, Gui, Forwarded, Number, RectOut),
        SPAWN_CALL(gui_set_window_rect, Gui, Forwarded, Number, RectIn),
        SPAWN_CALL(gui_notify_paint_finished, Gui, Forwarded, Number, RectIn),
        SPAWN_CALL(gui_set_global_cursor_tracking_enabled, Gui, Forwarded, Number, Number),
        // The host platform's extensions (TerminalCalls.cpp)
        SPAWN_CALL(pipe, File, Forwarded, DescriptorPairOut, OpenFlags),
        SPAWN_CALL(dup2, File, Forwarded, Number, Number),
        SPAWN_CALL(kill, Signal, Forwarded, Number, Signal),
        SPAWN_CALL(read_folder, File, Forwarded, FolderRequest),
    };
#undef SPAWN_CALL

    // Every call of the shared list is served: a number without a row fails
    // the build rather than answering 38 at run time.
#define SPAWN_CALL_HAS_ROW(number, name)                                                           \
    static_assert(has_row(rows, number), "the call " #name " has no row in the call table");
    // The check runs from the shared list to the rows only, so a row may exist for a number
    // outside that list.
    SPAWN_SYSCALL_TABLE(SPAWN_CALL_HAS_ROW)
#undef SPAWN_CALL_HAS_ROW
    static_assert(rows_are_distinct_and_indexed(rows),
        "each number has one row, below the index size; each buffer is followed by its length");

    // Built from the rows themselves, so a new row needs no second entry here.
    static constexpr auto index = index_of(rows);
    // The range test comes first because any 32-bit number may be passed in, and it keeps the
    // array read within bounds.
    if (call_number >= index_size || index[call_number] == 0)
        return nullptr;
    // Undoes the + 1 of index_of(): a stored 1 means rows[0].
    return &rows[index[call_number] - 1];
}

// Looks up a group by its exact lower-case name. On an unknown name it returns false and leaves
// `group` as the caller set it.
bool find_call_group(std::string_view name, CallGroup& group)
{
    // Kept by hand beside the enum: a group added to CallGroup is not found by name until it has
    // an entry here.
    static constexpr std::pair<std::string_view, CallGroup> groups[] = {
        { "process", CallGroup::Process },
        { "signal", CallGroup::Signal },
        { "file", CallGroup::File },
        { "memory", CallGroup::Memory },
        { "time", CallGroup::Time },
        { "gui", CallGroup::Gui },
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
