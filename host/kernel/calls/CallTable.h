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
    None, // not an argument of this call
    Number, // signed decimal
    Hex,
    Address, // a pointer shown as such
    Mode, // octal permission bits
    Character,
    String, // a NUL-terminated string
    Argv, // a NULL-terminated vector of strings
    BytesIn, // a buffer whose length is the next argument
    BytesOut, // a buffer filled by the call, as long as its result
    OpenFlags,
    Signal,
    WaitOptions,
    WaitStatusOut,
    RectIn, // GUI_Rect
    RectOut,
    WindowParams, // GUI_CreateWindowParams
    StoreInfoOut, // GUI_BackingStoreInfo
    MmapRequest, // { address, size, protection, flags, fd, offset }
    SelectRequest, // { count, read set, write set, except set, time limit }
    TimevalOut,
    SigactionIn, // { handler, mask, flags, restorer }
    DescriptorPairOut, // int32_t[2], as pipe fills it in
    FolderRequest, // SPAWN_FolderRequest
};

enum class TraceResult : uint8_t { Number, Address };

struct TraceFormat {
    TraceArg arguments[3] {};
    TraceResult result = TraceResult::Number;

    constexpr TraceFormat() = default;
    constexpr TraceFormat(TraceArg first, TraceArg second = TraceArg::None,
        TraceArg third = TraceArg::None, TraceResult shown_result = TraceResult::Number)
        : arguments { first, second, third }
        , result(shown_result)
    {
    }
};

// The groups `--trace=%NAME` selects.
enum class CallGroup : uint8_t { Process, Signal, File, Memory, Time, Gui };

// How a call reaches its handler under --trap=patch. Forwarded calls come
// through the call channel (CallChannel.h) while the guest runs: their
// handlers only read and write guest memory, answer or wait, and never
// re-issue a call or touch the registers. Every other call traps.
enum class CallPath : uint8_t { Trapped, Forwarded };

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
