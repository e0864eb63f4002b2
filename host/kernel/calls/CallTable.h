#pragma once

// The host's table of the calls it serves: one row per call of the shared
// number list (abi/syscall_table.h, checked at compile time), plus the two
// Linux signal returns. Every other number answers 38 "No such syscall".

#include "CallContext.h"

#include <cstdint>
#include <string_view>

namespace spawn::kernel {

// What one argument word is, for the trace (SyscallTrace.cpp decodes it).
// Pointers to records are read from the guest; "out" ones when the call is
// answered (and only if it succeeded), the others when it is made.
enum class TraceArg : uint8_t {
    none, // not an argument of this call
    number, // signed decimal
    hex,
    address, // a pointer shown as such
    mode, // octal permission bits
    character,
    string, // a NUL-terminated string
    argv, // a NULL-terminated vector of strings
    bytes_in, // a buffer whose length is the next argument
    bytes_out, // a buffer filled by the call, as long as its result
    open_flags,
    signal,
    wait_options,
    wait_status_out,
    rect_in, // GUI_Rect
    rect_out,
    window_params, // GUI_CreateWindowParams
    store_info_out, // GUI_BackingStoreInfo
    mmap_request, // { address, size, protection, flags, fd, offset }
    select_request, // { count, read set, write set, except set, time limit }
    timeval_out,
    sigaction_in, // { handler, mask, flags, restorer }
    descriptor_pair_out, // int32_t[2], as pipe fills it in
    folder_request, // SPAWN_FolderRequest
};

enum class TraceResult : uint8_t { number, address };

struct TraceFormat {
    TraceArg arguments[3] {};
    TraceResult result = TraceResult::number;

    constexpr TraceFormat() = default;
    constexpr TraceFormat(TraceArg first, TraceArg second = TraceArg::none,
        TraceArg third = TraceArg::none, TraceResult shown_result = TraceResult::number)
        : arguments { first, second, third }
        , result(shown_result)
    {
    }
};

// The groups `--trace=%NAME` selects.
enum class CallGroup : uint8_t { process, signal, file, memory, time, gui };

// How a call reaches its handler under --trap=patch. Forwarded calls come
// through the call channel (CallChannel.h) while the guest runs: their
// handlers only read and write guest memory, answer or wait, and never
// re-issue a call or touch the registers. Every other call traps.
enum class CallPath : uint8_t { trapped, forwarded };

struct CallRow {
    uint32_t number;
    const char* name;
    CallAnswer (*handler)(CallContext&);
    CallGroup group;
    CallPath path;
    TraceFormat format;
};

// Numbers from here on have no row.
inline constexpr uint32_t call_index_size = 256;

// The row of `number`, or null: no such call.
const CallRow* find_call(uint32_t number);

// The group named `name` ("process", "file", ...), false if there is none.
bool find_call_group(std::string_view name, CallGroup& group);

} // namespace spawn::kernel
