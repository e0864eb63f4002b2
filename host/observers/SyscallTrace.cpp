/*
 * Turns the guest calls chosen by select_traced_calls() into lines of text, a summary table, or
 * both. The state of a process's call lives in m_calls between call_entered(), which decodes what
 * the guest passed in, and call_settled(), which adds what the call filled in and the result. A
 * call that blocks is marked owed: its first half is written as unfinished once another line comes
 * out before its end, and the end is then written as resumed. Debug console characters gather in
 * m_console until a line is complete. Finished lines pass through emit(), which first writes out
 * what was pending, and finish() closes the trace.
 */
#include "SyscallTrace.h"

#include "abi/call_records.h"
#include "abi/errno_table.h"
#include "abi/gui_records.h"
#include "abi/terminal_calls.h"
#include "kernel/calls/CallAnswer.h"
#include "kernel/calls/LinuxErrors.h"
#include "kernel/process/GuestMemory.h"
#include "kernel/process/Process.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace spawn::kernel {

namespace {

// What is read of the guest for one argument: paths in full (the system's
// limit), buffers and other strings cut at the settings' limit.
constexpr size_t max_path_shown = 4095;
constexpr size_t max_vector_entries_shown = 8;
// A console line gathered from one-character calls is written at most this long.
constexpr size_t max_console_line = 4096;

// The order of a table of these is the order in which flags() prints the names.
struct Flag {
    uint32_t bit;
    const char* name;
};

std::string hex(uint32_t value)
{
    // The longest value, "0xffffffff", takes 11 bytes with its NUL.
    char buffer[16];
    snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

std::string address(uint32_t value)
{
    return value ? hex(value) : "NULL";
}

// "A|B|0x40": the named bits, then what is left in hex; `none` when zero.
template<size_t N> std::string flags(uint32_t value, const Flag (&known)[N], const char* none = "0")
{
    std::string text;
    for (const Flag& flag : known) {
        if (value & flag.bit) {
            text += text.empty() ? "" : "|";
            text += flag.name;
            // Taking out each named bit leaves the unnamed ones for the hex tail: map flags 0x4022
            // become "MAP_PRIVATE|MAP_ANONYMOUS|0x4000".
            value &= ~flag.bit;
        }
    }
    if (value)
        text += (text.empty() ? "" : "|") + hex(value);
    return text.empty() ? none : text;
}

std::string open_flags(uint32_t value)
{
    static constexpr Flag known[] = {
        { O_CREAT, "O_CREAT" },
        { O_EXCL, "O_EXCL" },
        { O_TRUNC, "O_TRUNC" },
        { O_APPEND, "O_APPEND" },
        { O_NONBLOCK, "O_NONBLOCK" },
        { O_DIRECTORY, "O_DIRECTORY" },
        { O_NOFOLLOW, "O_NOFOLLOW" },
        { O_CLOEXEC, "O_CLOEXEC" },
    };
    // The access mode is a two-bit number, not a set of flags (O_RDONLY is 0), so it is looked up
    // by value. The fourth name covers the value 3, which keeps the index inside the table for any
    // input.
    static constexpr const char* access[] = { "O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE" };
    // An empty `none` keeps a bare access mode free of a trailing "|0": 0x241 gives
    // "O_WRONLY|O_CREAT|O_TRUNC", and 0 gives just "O_RDONLY".
    std::string rest = flags(value & ~uint32_t(O_ACCMODE), known, "");
    return access[value & O_ACCMODE] + (rest.empty() ? "" : "|" + rest);
}

std::string protection(uint32_t value)
{
    static constexpr Flag known[]
        = { { PROT_READ, "PROT_READ" }, { PROT_WRITE, "PROT_WRITE" }, { PROT_EXEC, "PROT_EXEC" } };
    return flags(value, known, "PROT_NONE");
}

std::string map_flags(uint32_t value)
{
    static constexpr Flag known[] = { { MAP_SHARED, "MAP_SHARED" }, { MAP_PRIVATE, "MAP_PRIVATE" },
        { MAP_FIXED, "MAP_FIXED" }, { MAP_ANONYMOUS, "MAP_ANONYMOUS" } };
    return flags(value, known);
}

std::string action_flags(uint32_t value)
{
    static constexpr Flag known[] = { { SA_NOCLDSTOP, "SA_NOCLDSTOP" },
        { SA_SIGINFO, "SA_SIGINFO" }, { SA_RESTART, "SA_RESTART" }, { SA_NODEFER, "SA_NODEFER" },
        { uint32_t(SA_RESETHAND), "SA_RESETHAND" } };
    return flags(value, known);
}

// The system's signal numbers are Linux's.
std::string signal_name(int signal)
{
    // sigabbrev_np() gives the name without its "SIG". Numbers outside 1 to 31, such as 0 or the
    // real-time signals, are shown as plain numbers.
    const char* name = signal > 0 && signal < 32 ? sigabbrev_np(signal) : nullptr;
    return name ? std::string("SIG") + name : std::to_string(signal);
}

// The errno table expands into one case for each of its rows. A code outside the table gives null,
// which end_call() shows as "E?".
const char* error_name(int code)
{
    switch (code) {
#define SPAWN_TRACE_ERROR_NAME(code, name, text)                                                   \
    case code:                                                                                     \
        return "E" #name;
        SPAWN_ERRNO_TABLE(SPAWN_TRACE_ERROR_NAME)
#undef SPAWN_TRACE_ERROR_NAME
    }
    return nullptr;
}

// A NUL-terminated guest string of at most `limit` characters, read in
// pieces that never cross a page (a short string before an unmapped page
// still reads); `cut` when there was more. Nothing when unreadable.
std::optional<std::string> read_string(
    const GuestMemory& memory, GuestAddress at, size_t limit, bool& cut)
{
    std::string text;
    cut = false;
    while (text.size() < limit) {
        // The piece ends at the page's end, at the limit or at the buffer's size, whichever comes
        // first. From 0x1ff0 the first piece is at most 16 bytes, and the next one starts on the
        // page at 0x2000.
        size_t want
            = std::min<size_t>(4096 - at % 4096, std::min<size_t>(limit - text.size(), 256));
        char buffer[256];
        // One unreadable piece drops the text gathered so far, and string_at() then shows the
        // address instead.
        if (!memory.read(at, std::as_writable_bytes(std::span(buffer, want))))
            return std::nullopt;
        for (size_t i = 0; i < want; ++i) {
            if (buffer[i] == '\0')
                return text;
            text.push_back(buffer[i]);
        }
        at += uint32_t(want);
    }
    char next = 0;
    // The limit was reached without a NUL, so one more byte decides: a string of exactly `limit`
    // characters has its NUL here and is not cut. If that byte cannot be read, the string counts
    // as cut.
    cut = !memory.read(at, std::as_writable_bytes(std::span(&next, 1))) || next != '\0';
    return text;
}

std::string string_at(const GuestMemory& memory, GuestAddress at, size_t limit)
{
    if (!at)
        return "NULL";
    bool cut = false;
    auto text = read_string(memory, at, limit, cut);
    return text ? SyscallTrace::quoted(*text, cut) : hex(at);
}

std::string bytes_at(const GuestMemory& memory, GuestAddress at, int32_t length, size_t limit)
{
    // The length is the guest's own number. A negative one would turn into a huge size_t below and
    // read up to the limit, so the address is shown instead.
    if (length < 0)
        return hex(at);
    // Reading stops at the limit while the cut mark compares with the full length: 100 bytes under
    // a limit of 32 show 32 and then "...".
    size_t shown = std::min<size_t>(size_t(length), limit);
    std::string buffer(shown, '\0');
    if (!memory.read(at, std::as_writable_bytes(std::span(buffer.data(), shown))))
        return hex(at);
    return SyscallTrace::quoted(buffer, shown < size_t(length));
}

std::string string_vector_at(const GuestMemory& memory, GuestAddress at, size_t limit)
{
    if (!at)
        return "NULL";
    std::string text = "[";
    for (size_t i = 0;; ++i) {
        auto pointer = memory.read_value<uint32_t>(at + uint32_t(4 * i));
        // An unreadable first entry means the vector itself is bad, so its address is shown. A
        // later one keeps the entries already decoded.
        if (!pointer)
            return i == 0 ? hex(at) : text + ", ...]";
        // The end is tested before the bound, so a vector of exactly eight strings closes with "]"
        // and the ninth pointer, if not null, gives ", ...]".
        if (*pointer == 0)
            return text + "]";
        if (i == max_vector_entries_shown)
            return text + ", ...]";
        text += (i ? ", " : "") + string_at(memory, *pointer, limit);
    }
}

std::string rect(const GUI_Rect& r)
{
    return "{x=" + std::to_string(r.x) + ", y=" + std::to_string(r.y)
        + ", width=" + std::to_string(r.width) + ", height=" + std::to_string(r.height) + "}";
}

// A record of type T at `at`, shown by `show`; its address when unreadable.
template<typename T, typename Show>
std::string record_at(const GuestMemory& memory, GuestAddress at, Show show)
{
    if (!at)
        return "NULL";
    auto value = memory.read_value<T>(at);
    return value ? show(*value) : hex(at);
}

std::string timeval(const SYS_Timeval& value)
{
    return "{tv_sec=" + std::to_string(value.tv_sec) + ", tv_usec=" + std::to_string(value.tv_usec)
        + "}";
}

std::string descriptor_set_at(const GuestMemory& memory, GuestAddress at, int32_t count)
{
    // The set is read as one 64-bit word, so descriptors from 64 up are not shown. Bits at or past
    // `count` are left out too: bits 0x5 show "[0 2]" for a count of 3 but "[0]" for a count of 2.
    // A count of zero or less gives "[]".
    return record_at<uint64_t>(memory, at, [count](uint64_t bits) {
        std::string text = "[";
        for (int fd = 0; fd < std::min(count, 64); ++fd)
            if (bits >> fd & 1)
                text += (text.size() > 1 ? " " : "") + std::to_string(fd);
        return text + "]";
    });
}

std::string wait_status(uint32_t status)
{
    // The low seven bits hold the ending signal, and zero there means a normal exit with its
    // status in the next byte: 0x0300 is an exit with 3, and 0x0009 is a death by SIGKILL.
    if ((status & 0x7f) == 0)
        return "[{WIFEXITED(s) && WEXITSTATUS(s) == " + std::to_string(status >> 8 & 0xff) + "}]";
    return "[{WIFSIGNALED(s) && WTERMSIG(s) == " + signal_name(int(status & 0x7f)) + "}]";
}

// Tells call_entered() which arguments to leave empty, end_call() which to fill in, and halves()
// where a line may break. A kind added here needs its own case in show_answered() as well, or it
// is shown as a bare address.
bool decoded_at_answer(TraceArg kind)
{
    switch (kind) {
    case TraceArg::BytesOut:
    case TraceArg::WaitStatusOut:
    case TraceArg::RectOut:
    case TraceArg::StoreInfoOut:
    case TraceArg::TimevalOut:
    case TraceArg::DescriptorPairOut:
        return true;
    default:
        return false;
    }
}

// One argument made at the call; `next` is the argument after it (a buffer's
// length).
std::string show_argument(
    TraceArg kind, uint32_t value, uint32_t next, const GuestMemory& memory, size_t limit)
{
    switch (kind) {
    case TraceArg::None:
        return {};
    case TraceArg::Number:
        return std::to_string(int32_t(value));
    case TraceArg::Hex:
        return hex(value);
    case TraceArg::Address:
        return address(value);
    case TraceArg::Mode: {
        char buffer[16];
        // Zero has its own format because "0%o" would print it as "00"; 420 prints as "0644".
        snprintf(buffer, sizeof buffer, value ? "0%o" : "0", value);
        return buffer;
    }
    case TraceArg::Character: {
        // quoted() does the escaping, and its double quotes are then swapped for single ones, so a
        // newline shows as '\n'.
        std::string text = SyscallTrace::quoted(std::string(1, char(value)));
        return "'" + text.substr(1, text.size() - 2) + "'";
    }
    case TraceArg::String:
        return string_at(memory, value, max_path_shown);
    case TraceArg::Argv:
        return string_vector_at(memory, value, limit);
    case TraceArg::BytesIn:
        // The next argument is the buffer's length, taken as signed so that bytes_at() can tell a
        // negative one.
        return value ? bytes_at(memory, value, int32_t(next), limit) : "NULL";
    case TraceArg::OpenFlags:
        return open_flags(value);
    case TraceArg::Signal:
        return signal_name(int32_t(value));
    case TraceArg::WaitOptions:
        return value == 1 ? "WNOHANG" : value ? "WNOHANG|" + hex(value & ~1u) : "0";
    case TraceArg::RectIn:
        return record_at<GUI_Rect>(memory, value, rect);
    case TraceArg::WindowParams:
        return record_at<GUI_CreateWindowParams>(
            memory, value, [](const GUI_CreateWindowParams& params) {
                // The title is a fixed array that may be full with no NUL, so the view is bounded
                // by the array's size. Without a NUL the whole array is shown and marked as cut.
                std::string_view title(params.title, sizeof params.title);
                size_t end = title.find('\0');
                return "{rect=" + rect(params.rect) + ", color=" + hex(params.color) + ", title="
                    + SyscallTrace::quoted(title.substr(0, end), end == std::string_view::npos)
                    + "}";
            });
    case TraceArg::MmapRequest: {
        return record_at<SYS_MmapRequest>(memory, value, [](const SYS_MmapRequest& r) {
            return "{address=" + address(r.address) + ", size=" + std::to_string(r.size)
                + ", prot=" + protection(r.prot) + ", flags=" + map_flags(r.flags) + ", fd="
                + std::to_string(int32_t(r.fd)) + ", offset=" + std::to_string(r.offset) + "}";
        });
    }
    case TraceArg::SelectRequest: {
        // The request holds pointers of its own, each followed separately: one set that cannot be
        // read shows as its address while the rest is still decoded.
        return record_at<SYS_SelectRequest>(memory, value, [&memory](const SYS_SelectRequest& r) {
            int32_t count = r.descriptor_count;
            return "{count=" + std::to_string(count)
                + ", read=" + descriptor_set_at(memory, r.read_set, count)
                + ", write=" + descriptor_set_at(memory, r.write_set, count)
                + ", except=" + descriptor_set_at(memory, r.except_set, count)
                + ", limit=" + record_at<SYS_Timeval>(memory, r.time_limit, timeval) + "}";
        });
    }
    case TraceArg::SigactionIn: {
        return record_at<SYS_SignalAction>(memory, value, [](const SYS_SignalAction& a) {
            // The handler values 0 and 1 stand for the default action and for ignoring the signal;
            // other values are guest addresses.
            std::string handler = a.handler == 0 ? "SIG_DFL"
                : a.handler == 1                 ? "SIG_IGN"
                                                 : hex(a.handler);
            return "{sa_handler=" + handler + ", sa_mask=" + hex(a.mask)
                + ", sa_flags=" + action_flags(a.flags) + "}";
        });
    }
    case TraceArg::FolderRequest:
        return record_at<SPAWN_FolderRequest>(
            memory, value, [&memory](const SPAWN_FolderRequest& r) {
                // The cookie comes as two 32-bit words and is joined before printing: high 1 and
                // low 2 show as 4294967298.
                return "{path=" + string_at(memory, r.path, max_path_shown) + ", buffer="
                    + address(r.buffer) + ", size=" + std::to_string(r.buffer_size) + ", cookie="
                    + std::to_string(uint64_t(r.cookie_high) << 32 | r.cookie_low) + "}";
            });
    default:
        // Out arguments are shown at the answer.
        return address(value);
    }
}

// An argument the call filled in, once it answered `result`.
std::string show_answered(
    TraceArg kind, uint32_t value, int32_t result, const GuestMemory& memory, size_t limit)
{
    // After a failure the memory holds no answer, so the pointer alone is shown.
    if (result < 0 || !value)
        return address(value);
    switch (kind) {
    case TraceArg::BytesOut:
        // The result is the number of bytes filled in, so what lay in the rest of the guest's
        // buffer is not shown as data.
        return bytes_at(memory, value, result, limit);
    case TraceArg::WaitStatusOut:
        // A result of 0 names no ended child, so there is no status to decode and the pointer is
        // shown.
        return result == 0
            ? hex(value)
            : record_at<uint32_t>(memory, value, [](uint32_t s) { return wait_status(s); });
    case TraceArg::RectOut:
        return record_at<GUI_Rect>(memory, value, rect);
    case TraceArg::StoreInfoOut:
        return record_at<GUI_BackingStoreInfo>(memory, value, [](const GUI_BackingStoreInfo& i) {
            return "{id=" + std::to_string(i.backing_store_id)
                + ", width=" + std::to_string(i.width) + ", height=" + std::to_string(i.height)
                + ", pixels=" + hex(i.pixels) + "}";
        });
    case TraceArg::TimevalOut:
        return record_at<SYS_Timeval>(memory, value, timeval);
    case TraceArg::DescriptorPairOut: {
        // Matches the two 32-bit descriptors as they lie side by side in the guest's memory, so
        // both are fetched in one read.
        struct Pair {
            int32_t read_end, write_end;
        };
        return record_at<Pair>(memory, value, [](const Pair& pair) {
            return "[" + std::to_string(pair.read_end) + ", " + std::to_string(pair.write_end)
                + "]";
        });
    }
    default:
        return address(value);
    }
}

std::string time_of_day()
{
    // The seconds and the fraction both come from this one reading of the clock; two readings
    // could fall on either side of a second.
    auto now = std::chrono::system_clock::now();
    time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(
        now.time_since_epoch() % std::chrono::seconds(1));
    tm local {};
    localtime_r(&seconds, &local);
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min,
        local.tm_sec, long(microseconds.count()));
    return buffer;
}

// Linux's convention: only -4095 to -1 are errors. A result such as 0xb0000000, an address in the
// upper half of memory, is negative as an int32_t but is still a success.
bool is_error(int32_t result)
{
    return result < 0 && result >= -4095;
}

} // namespace

// Reads a comma-separated list of call names, %groups and "all". A leading "!" inverts the whole
// list, not just its first name. Returns an empty string on success, else what is wrong with the
// list; `settings` is written only after the whole list has been read, so an error leaves it as it
// was.
std::string select_traced_calls(std::string_view list, TraceSettings& settings)
{
    bool inverted = list.starts_with('!');
    if (inverted)
        list.remove_prefix(1);
    std::bitset<call_index_size> chosen;
    bool everything = false;
    while (true) {
        size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        if (name == "all") {
            everything = true;
        } else if (name.starts_with('%')) {
            CallGroup group;
            if (!find_call_group(name.substr(1), group))
                return "'" + std::string(name)
                    + "' is no group of calls (%process, %signal, %file, %memory, %time, %gui)";
            // A group is gathered by walking every number the index covers, since rows are found
            // by number and some numbers may have none.
            for (uint32_t number = 0; number < call_index_size; ++number)
                if (const CallRow* row = find_call(number); row && row->group == group)
                    chosen.set(number);
        } else {
            bool found = false;
            for (uint32_t number = 0; number < call_index_size && !found; ++number) {
                if (const CallRow* row = find_call(number); row && name == row->name) {
                    chosen.set(number);
                    found = true;
                }
            }
            if (!found)
                return "'" + std::string(name) + "' is no call of the system";
        }
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    if (everything)
        chosen.set();
    settings.calls = inverted ? ~chosen : chosen;
    // Numbers without a row cannot be named in the list, so they follow its sense: traced for
    // "all" and for "!name", where everything but the name is wanted, and left out for "name" and
    // for "!all".
    settings.other_numbers = everything != inverted;
    return {};
}

// Escapes bytes in the manner of a C string, so a guest's newlines and control characters cannot
// break up the trace's own lines. The "..." of a cut string stands outside the closing quote,
// where it cannot be taken for content.
std::string SyscallTrace::quoted(std::string_view bytes, bool cut)
{
    std::string text = "\"";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, so that a byte above 0x7f prints as itself: 0xff gives \377 and not a
        // sign-extended number.
        unsigned char c = uint8_t(bytes[i]);
        switch (c) {
        case '"':
            text += "\\\"";
            continue;
        case '\\':
            text += "\\\\";
            continue;
        case '\t':
            text += "\\t";
            continue;
        case '\n':
            text += "\\n";
            continue;
        case '\v':
            text += "\\v";
            continue;
        case '\f':
            text += "\\f";
            continue;
        case '\r':
            text += "\\r";
            continue;
        }
        if (c >= 0x20 && c < 0x7f) {
            text += char(c);
            continue;
        }
        // Octal, in as few digits as stay unambiguous before the next byte.
        bool digit_follows = i + 1 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '7';
        // Byte 1 is written \1, but before the character '7' it becomes \001, since \17 would read
        // as one byte. An 8 or 9 is no octal digit and needs no padding.
        char buffer[8];
        snprintf(buffer, sizeof buffer, digit_follows ? "\\%03o" : "\\%o", c);
        text += buffer;
    }
    return text + (cut ? "\"..." : "\"");
}

void SyscallTrace::call_entered(const Process& p)
{
    const Registers& registers = p.entry_registers;
    uint32_t number = registers.call_number();
    const CallRow* row = find_call(number);
    // One entry per process, made at its first call and reused by later ones, so what the last
    // call left must be reset below.
    Call& call = m_calls[p.pid];
    // A number that is past the index or has no row follows other_numbers; the set is tested only
    // for numbers with a row, which also keeps test() in range.
    call.active = number < call_index_size && row ? m_settings.calls.test(number)
                                                  : m_settings.other_numbers;
    // Cleared even when this call is not traced. The process may still stand in m_owed from an
    // earlier call, and write_owed() passes over entries that are no longer owed.
    call.owed = call.cut = false;
    if (!call.active)
        return;
    call.row = row;
    call.number = number;
    call.arguments[0] = registers.arg1();
    call.arguments[1] = registers.arg2();
    call.arguments[2] = registers.arg3();
    // Both count() and duration() measure from here, so a new user of `started` must be added to
    // this condition.
    if (m_settings.summary || m_settings.durations)
        call.started = std::chrono::steady_clock::now();
    if (!m_settings.lines)
        return;
    // Kept from the entry because the line is usually written at the answer, and it should bear
    // the time the call was made.
    call.timestamp = m_settings.timestamps ? time_of_day() : std::string();
    GuestMemory memory = p.memory();
    // What the guest passed in is decoded now, since by the answer the call, or another process
    // sharing the memory, may have changed it.
    for (int i = 0; i < 3; ++i) {
        // A number without a row: its three words in hex.
        TraceArg kind = row ? row->format.arguments[i] : TraceArg::Hex;
        call.shown[i] = decoded_at_answer(kind)
            ? std::string()
            : show_argument(kind, call.arguments[i], i < 2 ? call.arguments[i + 1] : 0, memory,
                m_settings.string_limit);
    }
}

void SyscallTrace::call_settled(const Process& p, const CallAnswer& answer)
{
    // An answer for a process with no traced call open is ignored. An answer that matches none of
    // the branches below, such as a re-issue, leaves the call active until a later one ends it.
    auto it = m_calls.find(p.pid);
    if (it == m_calls.end() || !it->second.active)
        return;
    Call& call = it->second;
    if (auto* value = std::get_if<CallAnswer::Value>(&answer.kind)) {
        end_call(p.pid, call, value->result, value->injected, p.memory());
    } else if (auto* kept = std::get_if<CallAnswer::Resume>(&answer.kind)) {
        // A resume carries a result only when there is one to show; otherwise the call is dropped
        // without a line or a count.
        if (kept->traced_result)
            end_call(p.pid, call, *kept->traced_result, false, p.memory());
        else
            call.active = false;
    } else if (auto* ended = std::get_if<CallAnswer::Ended>(&answer.kind)) {
        if (ended->traced)
            end_without_return(p.pid, call);
    } else if (std::holds_alternative<CallAnswer::Blocked>(answer.kind)) {
        // Its line is started once another comes before its end. What the
        // process printed of a console line (a prompt) is shown now.
        if (m_console.pid == p.pid)
            write_console_line();
        // With failed_only nothing is started, as it is not yet known whether the call will fail.
        // A call already cut has its first half written, so blocking again must not start it a
        // second time.
        if (m_settings.lines && !m_settings.failed_only && !call.owed && !call.cut) {
            call.owed = true;
            // The process can still be listed from an earlier call that was owed and ended without
            // the list being emptied.
            if (std::find(m_owed.begin(), m_owed.end(), p.pid) == m_owed.end())
                m_owed.push_back(p.pid);
        }
    }
}

std::string SyscallTrace::prefix(GuestPid pid, const std::string& timestamp) const
{
    // An empty timestamp means the line is about this moment, as for signals, exits and resumed
    // calls, so the clock is read here.
    std::string text = "[" + std::to_string(pid) + "] ";
    if (m_settings.timestamps)
        text += (timestamp.empty() ? time_of_day() : timestamp) + " ";
    return text;
}

// Splits a call at its first argument that the call fills in. For a read of 100 bytes from
// descriptor 3 the halves are "read(3, " and "\"abc\", 100)"; joined they make the whole line, and
// apart they make the unfinished and the resumed one. With no such argument the second half is
// just ")".
std::pair<std::string, std::string> SyscallTrace::halves(const Call& call) const
{
    std::string name = call.row ? call.row->name : "syscall_" + std::to_string(call.number);
    std::string before = name + "(", after;
    bool first = true, answered = false;
    for (int i = 0; i < 3; ++i) {
        TraceArg kind = call.row ? call.row->format.arguments[i] : TraceArg::Hex;
        if (kind == TraceArg::None)
            continue;
        if (decoded_at_answer(kind) && !answered) {
            // A waiting call's line breaks here: its start shows what it
            // was given, its end what it filled in.
            answered = true;
            before += first ? "" : ", ";
            // The separator was already added to the first half, so the second one starts without
            // a comma.
            first = true;
        }
        (answered ? after : before) += (first ? "" : ", ") + call.shown[i];
        first = false;
    }
    return { before, after + ")" };
}

std::string SyscallTrace::duration(const Call& call) const
{
    if (!m_settings.durations)
        return {};
    double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - call.started).count();
    char buffer[32];
    snprintf(buffer, sizeof buffer, " <%.6f>", seconds);
    return buffer;
}

void SyscallTrace::end_call(
    GuestPid pid, Call& call, int32_t result, bool injected, const GuestMemory& memory)
{
    // Cleared first, so that no way out of this method leaves the call open.
    call.active = false;
    bool failed = is_error(result);
    // Counted before the filters below: the summary covers calls whose lines are not shown.
    if (m_settings.summary)
        count(call, failed);
    if (!m_settings.lines || (m_settings.failed_only && !failed)) {
        call.owed = false;
        return;
    }
    // A console character gets no line of its own; its text and time go into the gathered line
    // instead.
    if (gather_console(pid, call, result))
        return;
    // The arguments left empty at the entry are filled in now, which must come before halves()
    // joins them. A number without a row has none.
    for (int i = 0; i < 3 && call.row; ++i)
        if (decoded_at_answer(call.row->format.arguments[i]))
            call.shown[i] = show_answered(call.row->format.arguments[i], call.arguments[i], result,
                memory, m_settings.string_limit);
    std::string rest = "= ";
    if (failed) {
        // The usual form: -1 and the error's name, as the C library's
        // wrapper leaves it in errno.
        const char* name = error_name(-result);
        rest += std::string("-1 ") + (name ? name : "E?") + " (" + system_error_text(-result) + ")";
    } else if (call.row && call.row->format.result == TraceResult::Address) {
        rest += hex(uint32_t(result));
    } else {
        rest += std::to_string(result);
    }
    if (injected)
        rest += " (INJECTED)";
    rest += duration(call);
    auto [before, after] = halves(call);
    // The first half is already out, so only the call's name is repeated, taken up to the "(", as
    // in "<... read resumed>". This line takes the present time, while an uncut one takes that of
    // the entry.
    if (call.cut)
        emit(prefix(pid, {}) + "<... " + before.substr(0, before.find('(')) + " resumed>" + after
                + " " + rest,
            &call);
    else
        emit(prefix(pid, call.timestamp) + before + after + " " + rest, &call);
    // Reset after emit(), since write_owed() passes over the completing call without clearing its
    // mark.
    call.owed = call.cut = false;
}

// For a call that has no result because its process ended in it: shown as "= ?" and counted
// without an error.
void SyscallTrace::end_without_return(GuestPid pid, Call& call)
{
    call.active = false;
    if (m_settings.summary)
        count(call, false);
    if (m_settings.lines && !m_settings.failed_only) {
        auto [before, after] = halves(call);
        emit(prefix(pid, call.timestamp) + before + after + " = ?", &call);
    }
    call.owed = call.cut = false;
}

bool SyscallTrace::gather_console(GuestPid pid, Call& call, int32_t result)
{
    // One call per character of the debug console: shown a line at a time,
    // as the console writes it.
    if (!call.row || call.row->format.arguments[0] != TraceArg::Character || result != 0
        || std::string_view(call.row->name) != "dbgputch")
        return false;
    // The gathered line belongs to one process, so another's text is written out first. After a
    // finished line the pid is 0, so the next character lands here too and sets the time its line
    // will bear.
    if (m_console.pid != pid) {
        write_console_line();
        m_console.pid = pid;
        m_console.timestamp = call.timestamp;
    }
    char c = char(call.arguments[0]);
    m_console.text.push_back(c);
    m_console.calls += 1;
    if (m_settings.durations)
        m_console.time += std::chrono::steady_clock::now() - call.started;
    call.owed = call.cut = false;
    // The size bound writes out text that never ends in a newline, so it cannot grow without end.
    if (c == '\n' || m_console.text.size() >= max_console_line)
        write_console_line();
    return true;
}

void SyscallTrace::write_console_line()
{
    if (m_console.pid == 0)
        return;
    // Taken out and reset before emit() is called: emit() writes any console line still held, and
    // with the pid still set the two would call each other without end.
    ConsoleLine line = std::move(m_console);
    m_console = {};
    std::string text = prefix(line.pid, line.timestamp) + "dbgputch(" + quoted(line.text) + ") = 0";
    // The three characters "ok\n" show as one dbgputch line followed by "(3 calls)".
    if (line.calls > 1)
        text += " (" + std::to_string(line.calls) + " calls)";
    if (m_settings.durations) {
        char buffer[32];
        snprintf(
            buffer, sizeof buffer, " <%.6f>", std::chrono::duration<double>(line.time).count());
        text += buffer;
    }
    emit(text);
}

// Writes the first half of each call that is still waiting, apart from `completing`, whose line is
// the one being written.
void SyscallTrace::write_owed(const Call* completing)
{
    // The list is taken whole and left empty, which also drops entries that went stale. A call
    // that blocks again is added anew by call_settled().
    std::vector<GuestPid> owed = std::exchange(m_owed, {});
    for (GuestPid pid : owed) {
        auto it = m_calls.find(pid);
        if (it == m_calls.end() || !it->second.owed || &it->second == completing)
            continue;
        Call& call = it->second;
        call.owed = false;
        // From here on the call's end must be written in its resumed form.
        call.cut = true;
        // Goes straight to write_line(), as emit() would come back into this method.
        write_line(prefix(pid, call.timestamp) + halves(call).first + " <unfinished ...>");
    }
}

// Keeps the trace in order: the console text and the waiting calls' starts came before this line,
// so they are written before it.
void SyscallTrace::emit(const std::string& line, const Call* completing)
{
    if (m_console.pid != 0)
        write_console_line();
    write_owed(completing);
    write_line(line);
}

void SyscallTrace::count(const Call& call, bool failed)
{
    // Numbers past the index share one last slot, so m_counts needs call_index_size + 1 entries.
    Count& entry = m_counts[std::min(call.number, call_index_size)];
    entry.calls += 1;
    entry.errors += failed;
    // Time on the clock from entry to answer, so the time a call spent blocked is part of it.
    entry.time += std::chrono::steady_clock::now() - call.started;
}

void SyscallTrace::signal_delivered(const Process& p, int signal, bool held)
{
    if (m_settings.lines && !held)
        emit(prefix(p.pid, {}) + "--- " + signal_name(signal) + " ---");
}

void SyscallTrace::process_ended(GuestPid pid, int status)
{
    auto it = m_calls.find(pid);
    if (it != m_calls.end()) {
        // A call cut short by the end: its started line gets its end.
        if (it->second.cut && m_settings.lines) {
            auto [before, after] = halves(it->second);
            emit(prefix(pid, {}) + "<... " + before.substr(0, before.find('(')) + " resumed>"
                    + after + " = ?",
                &it->second);
        }
        it->second.owed = false;
        // Must come after the emit() above, which is handed a pointer to this entry. Erasing it
        // also means a later process with the same pid starts afresh.
        m_calls.erase(it);
    }
    // A call that blocked but had no start written yet is dropped here and leaves no half line
    // behind.
    std::erase(m_owed, pid);
    if (!m_settings.lines)
        return;
    // The process's last console text, perhaps without a newline, must come before the line that
    // says it ended.
    if (m_console.pid == pid)
        write_console_line();
    // Read as in wait_status(). The mask leaves out the core dump bit, so 0x8b is still signal 11,
    // SIGSEGV.
    if ((status & 0x7f) == 0)
        emit(prefix(pid, {}) + "+++ exited with " + std::to_string(status >> 8 & 0xff) + " +++");
    else
        emit(prefix(pid, {}) + "+++ killed by " + signal_name(status & 0x7f) + " +++");
}

void SyscallTrace::finish()
{
    // The flag makes a second call do nothing, so the summary is not written twice.
    if (m_finished || m_settings.fd < 0)
        return;
    m_finished = true;
    write_console_line();
    // Calls still waiting get their unfinished half, which then stays without an end.
    write_owed(nullptr);
    if (m_settings.summary)
        write_summary();
}

void SyscallTrace::write_summary()
{
    struct Row {
        std::string name;
        Count count;
    };
    std::vector<Row> rows;
    Count total;
    // The bound is inclusive to take in the last slot, shared by the numbers past the index; it
    // has no single number to look up and is named with a "+".
    for (uint32_t number = 0; number <= call_index_size; ++number) {
        const Count& entry = m_counts[number];
        if (entry.calls == 0)
            continue;
        const CallRow* row = number < call_index_size ? find_call(number) : nullptr;
        std::string name = row         ? row->name
            : number < call_index_size ? "syscall_" + std::to_string(number)
                                       : "syscall_" + std::to_string(call_index_size) + "+";
        rows.push_back({ name, entry });
        total.calls += entry.calls;
        total.errors += entry.errors;
        total.time += entry.time;
    }
    // Slowest first, then most called. The sort is stable, so rows equal in both stay in order of
    // call number.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.count.time != b.count.time ? a.count.time > b.count.time
                                            : a.count.calls > b.count.calls;
    });
    // Used for the calls and for the total alike, which is why it must stand a zero total time
    // and, when nothing was traced, a count of zero.
    auto row_line = [&total](const std::string& name, const Count& c) {
        double seconds = std::chrono::duration<double>(c.time).count();
        double share
            = total.time.count() ? 100.0 * double(c.time.count()) / double(total.time.count()) : 0;
        // Whole microseconds, rounded down: 10 microseconds over 3 calls show as 3.
        long per_call = long(std::chrono::duration_cast<std::chrono::microseconds>(c.time).count()
            / int64_t(std::max<uint64_t>(c.calls, 1)));
        char buffer[160];
        std::string errors = c.errors ? std::to_string(c.errors) : "";
        snprintf(buffer, sizeof buffer, "%6.2f %11.6f %11ld %9llu %9s %s", share, seconds, per_call,
            static_cast<unsigned long long>(c.calls), errors.c_str(), name.c_str());
        return std::string(buffer);
    };
    const std::string rule = "------ ----------- ----------- --------- --------- ----------------";
    std::string table
        = "% time     seconds  usecs/call     calls    errors syscall\n" + rule + "\n";
    for (const Row& row : rows)
        table += row_line(row.name, row.count) + "\n";
    // No newline after the total, as write_line() adds it.
    table += rule + "\n" + row_line("total", total);
    write_line(table);
}

void SyscallTrace::write_line(const std::string& line) const
{
    // The newline is joined on first, so that the line goes out in a single write.
    std::string out = line + "\n";
    if (m_output) {
        m_output->write_host(m_settings.fd, out);
        return;
    }
    [[maybe_unused]] ssize_t written = ::write(m_settings.fd, out.data(), out.size());
}

} // namespace spawn::kernel
