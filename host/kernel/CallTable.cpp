// The calls the host serves, one row each. Adding a call: its number in
// abi/syscall_table.h, its row here, its handler in a *Calls.cpp file (see
// docs/platform.md).

#include "CallTable.h"

#include "Kernel.h"
#include "LinuxI386.h"
#include "abi/syscall_table.h"

#include <array>
#include <string_view>

namespace spawn::kernel {

namespace {

// Numbers from here on answer 38 without a look at the rows.
constexpr uint32_t index_size = 256;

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
        if (rows[i].number >= index_size || std::string_view(rows[i].arguments).size() != 3)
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

const CallRow* find_call(uint32_t number)
{
#define SPAWN_CALL(name, arguments)                                                                \
    CallRow                                                                                        \
    {                                                                                              \
        SC_##name, #name, &Kernel::sys_##name, arguments                                           \
    }
    static constexpr CallRow rows[] = {
        // Processes (ProcessCalls.cpp)
        SPAWN_CALL(exit, "d--"),
        SPAWN_CALL(getpid, "---"),
        SPAWN_CALL(fork, "---"),
        SPAWN_CALL(execve, "spp"),
        SPAWN_CALL(waitpid, "dpx"),
        SPAWN_CALL(get_arguments, "pp-"),
        SPAWN_CALL(get_environment, "p--"),
        // Signals (SignalCalls.cpp)
        SPAWN_CALL(sigaction, "dpp"),
        { linux_i386::sigreturn, "sigreturn", &Kernel::sys_signal_return, "xxx" },
        { linux_i386::rt_sigreturn, "rt_sigreturn", &Kernel::sys_signal_return, "xxx" },
        // Files and devices (FileCalls.cpp)
        SPAWN_CALL(dbgputch, "c--"),
        SPAWN_CALL(open, "sxo"),
        SPAWN_CALL(close, "d--"),
        SPAWN_CALL(read, "dpd"),
        SPAWN_CALL(write, "dpd"),
        SPAWN_CALL(isatty, "d--"),
        // Memory (MemoryCalls.cpp)
        SPAWN_CALL(mmap, "p--"),
        SPAWN_CALL(munmap, "pd-"),
        SPAWN_CALL(set_mmap_name, "pds"),
        // Time and waiting (TimeCalls.cpp)
        SPAWN_CALL(gettimeofday, "p--"),
        SPAWN_CALL(select, "p--"),
        // The window server (GuiCalls.cpp)
        SPAWN_CALL(gui_create_window, "p--"),
        SPAWN_CALL(gui_destroy_window, "d--"),
        SPAWN_CALL(gui_get_window_backing_store, "dp-"),
        SPAWN_CALL(gui_release_window_backing_store, "d--"),
        SPAWN_CALL(gui_invalidate_window, "dp-"),
        SPAWN_CALL(gui_set_window_title, "dpd"),
        SPAWN_CALL(gui_get_window_rect, "dp-"),
        SPAWN_CALL(gui_set_window_rect, "dp-"),
        SPAWN_CALL(gui_notify_paint_finished, "dp-"),
        SPAWN_CALL(gui_set_global_cursor_tracking_enabled, "dd-"),
    };
#undef SPAWN_CALL

    // Every call of the shared list is served: a number without a row fails
    // the build rather than answering 38 at run time.
#define SPAWN_CALL_HAS_ROW(number, name)                                                           \
    static_assert(has_row(rows, number), "the call " #name " has no row in the call table");
    SPAWN_SYSCALL_TABLE(SPAWN_CALL_HAS_ROW)
#undef SPAWN_CALL_HAS_ROW
    static_assert(rows_are_distinct_and_indexed(rows),
        "each number has one row, below the index size, with three argument formats");

    static constexpr auto index = index_of(rows);
    if (number >= index_size || index[number] == 0)
        return nullptr;
    return &rows[index[number] - 1];
}

} // namespace spawn::kernel
