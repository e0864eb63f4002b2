/*
 * Turns a debugger client's bytes into typed commands and replies back into framed text, without
 * touching a guest. PacketReader::feed cuts the byte stream into packets and keeps its place
 * between calls, so a packet may arrive in several reads. parse_command then picks a parser by the
 * payload's first character, and whatever breaks a format comes back as Malformed while an
 * unsupported request gets an empty Answer. Numbers and byte strings pass through parse_hex_u32
 * and parse_hex_bytes, which hold the range and digit checks the other parsers rely on. Apart from
 * PacketReader's members there is no state.
 */
#include "GdbPackets.h"

#include <algorithm>
#include <array>

namespace spawn::kernel::gdb {

namespace {

// The digit's value, or -1 for a character that is not hex. Callers must test for the -1 before
// combining digits. Both letter cases are accepted, though replies are written in lower case.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr char hex_digits[] = "0123456789abcdef";

// Linux's number, then the protocol's, for every signal both know.
constexpr std::array<std::pair<int, int>, 31> signal_numbers { { { 1, 1 }, { 2, 2 }, { 3, 3 },
    { 4, 4 }, { 5, 5 }, { 6, 6 }, { 7, 10 }, { 8, 8 }, { 9, 9 }, { 10, 30 }, { 11, 11 }, { 12, 31 },
    { 13, 13 }, { 14, 14 }, { 15, 15 }, { 16, 0 }, { 17, 20 }, { 18, 19 }, { 19, 17 }, { 20, 18 },
    { 21, 21 }, { 22, 22 }, { 23, 16 }, { 24, 24 }, { 25, 25 }, { 26, 26 }, { 27, 27 }, { 28, 28 },
    { 29, 23 }, { 30, 32 }, { 31, 12 } } };

// "ADDRESS,LENGTH" with both hex.
bool parse_address_length(std::string_view text, uint32_t& address, uint32_t& length)
{
    // The length runs to the end of the text, so anything trailing it fails the hex check.
    // "1000,20" gives address 0x1000 and length 32.
    auto comma = text.find(',');
    return comma != std::string_view::npos && parse_hex_u32(text.substr(0, comma), address)
        && parse_hex_u32(text.substr(comma + 1), length);
}

// The binary data of X: '}' escapes the next byte (xored with 0x20).
bool unescape_binary(std::string_view text, std::vector<uint8_t>& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t byte = uint8_t(text[i]);
        if (byte == '}') {
            // An escape with nothing after it is a broken packet. The test also keeps the next
            // read inside the text. The bytes '}' 0x03 decode to 0x23, a '#', which could not
            // stand in a payload as itself.
            if (++i == text.size())
                return false;
            byte = uint8_t(text[i]) ^ 0x20;
        }
        out.push_back(byte);
    }
    return true;
}

// Handles m, M and X; the payload must not be empty. For writes the length in the header must
// equal the number of decoded bytes: "M1000,2:abcd" writes two bytes, while "M1000,3:abcd" is
// Malformed. M carries hex and X carries escaped binary.
Command parse_memory(std::string_view payload)
{
    using namespace command;
    char kind = payload[0];
    std::string_view rest = payload.substr(1);
    if (kind == 'm') {
        ReadMemory read;
        if (!parse_address_length(rest, read.address, read.length)
            || read.length > max_memory_transfer)
            return Malformed {};
        return read;
    }
    // The first colon ends the header. Later ones may be data of an X packet, so the search must
    // not run from the end.
    auto colon = rest.find(':');
    WriteMemory write;
    uint32_t length = 0;
    if (colon == std::string_view::npos
        || !parse_address_length(rest.substr(0, colon), write.address, length)
        || length > max_memory_transfer)
        return Malformed {};
    std::string_view data = rest.substr(colon + 1);
    bool decoded
        = kind == 'M' ? parse_hex_bytes(data, write.data) : unescape_binary(data, write.data);
    if (!decoded || write.data.size() != length)
        return Malformed {};
    return write;
}

// The three fields are all hex, and the last takes the rest of the payload, so a condition list
// after ';' fails as a number and the packet is Malformed. Whether the type is offered is decided
// by the target side, not here.
Command parse_breakpoint(std::string_view payload)
{
    using namespace command;
    // Ztype,address,kind (conditions after ';' are not supported).
    Breakpoint breakpoint;
    breakpoint.insert = payload[0] == 'Z';
    std::string_view rest = payload.substr(1);
    auto first = rest.find(',');
    if (first == std::string_view::npos)
        return Malformed {};
    auto second = rest.find(',', first + 1);
    if (second == std::string_view::npos || !parse_hex_u32(rest.substr(0, first), breakpoint.type)
        || !parse_hex_u32(rest.substr(first + 1, second - first - 1), breakpoint.address)
        || !parse_hex_u32(rest.substr(second + 1), breakpoint.kind))
        return Malformed {};
    return breakpoint;
}

// A process number: hex, at least 1, within a guest pid's range.
bool parse_pid(std::string_view text, int& out)
{
    uint32_t value = 0;
    // Zero and values above 0x7fffffff are refused, so a parsed pid cannot turn into ThreadId::any
    // (0) or ThreadId::all (-1) after the conversion to int.
    if (!parse_hex_u32(text, value) || value == 0 || value > 0x7fffffff)
        return false;
    out = int(value);
    return true;
}

// c, s, Csig, Ssig (an address to resume at is not supported), optionally
// followed by ":THREAD" as vCont writes them.
bool parse_action(std::string_view text, command::ResumeAction& action)
{
    auto colon = text.find(':');
    // Without a colon the position is npos and the verb is the whole text. The action's thread
    // then keeps its default, which is every process.
    std::string_view verb = text.substr(0, colon);
    if (colon != std::string_view::npos && !parse_thread_id(text.substr(colon + 1), action.thread))
        return false;
    if (verb.empty())
        return false;
    action.step = verb[0] == 's' || verb[0] == 'S';
    if (verb == "c" || verb == "s")
        return true;
    if (verb[0] != 'C' && verb[0] != 'S')
        return false;
    uint32_t signal = 0;
    std::string_view number = verb.substr(1);
    // One or two digits are required: "C05" passes on signal 5 and "S" alone is refused. The
    // number stays in the protocol's numbering here; the stub translates it when it resumes.
    if (number.size() > 2 || !parse_hex_u32(number, signal))
        return false;
    action.gdb_signal = int(signal);
    return true;
}

// The older single-action form. A ":THREAD" is refused even though parse_action understands it,
// because only vCont may name threads, so the action applies to all processes.
Command parse_resume(std::string_view payload)
{
    using namespace command;
    ResumeAction action;
    if (!parse_action(payload, action) || payload.find(':') != std::string_view::npos)
        return Malformed {};
    return Resume { { action } };
}

// vCont;ACTION[:THREAD][;ACTION[:THREAD]]...
Command parse_vcont(std::string_view actions)
{
    using namespace command;
    constexpr size_t max_actions = 1024; // one a process, and more than a packet holds
    Resume resume;
    if (actions.empty() || actions[0] != ';')
        return Malformed {};
    while (!actions.empty()) {
        // The text starts with ';' on each pass: the first was checked above, and later ones are
        // where the previous action ended. ";s:1;c" gives "s:1" and then "c". A trailing ';'
        // leaves an empty action, which parse_action refuses.
        actions.remove_prefix(1);
        std::string_view one = actions.substr(0, actions.find(';'));
        actions.remove_prefix(one.size());
        ResumeAction action;
        if (!parse_action(one, action) || resume.actions.size() == max_actions)
            return Malformed {};
        resume.actions.push_back(action);
    }
    return resume;
}

// qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH
Command parse_transfer(std::string_view rest)
{
    using namespace command;
    Transfer transfer;
    std::string_view annex;
    if (rest.starts_with("exec-file:read:")) {
        transfer.object = Transfer::Object::ExecFile;
        rest.remove_prefix(15);
    } else if (rest.starts_with("threads:read:")) {
        transfer.object = Transfer::Object::Threads;
        rest.remove_prefix(13);
    } else if (rest.starts_with("osdata:read:processes:")) {
        transfer.object = Transfer::Object::Processes;
        rest.remove_prefix(22);
        // The annex was already matched as part of the prefix. Any non-empty value here skips the
        // annex parsing below, which would otherwise look for another colon.
        annex = "-";
    } else {
        return Answer { "" };
    }
    if (annex.empty()) {
        auto colon = rest.find(':');
        if (colon == std::string_view::npos)
            return Malformed {};
        annex = rest.substr(0, colon);
        rest.remove_prefix(colon + 1);
        // An empty annex leaves the pid at ThreadId::any, the current process.
        // "exec-file:read:2a:0,100" asks for process 42, offset 0 and 256 bytes.
        if (transfer.object == Transfer::Object::ExecFile && !annex.empty()
            && !parse_pid(annex, transfer.pid))
            return Malformed {};
        if (transfer.object == Transfer::Object::Threads && !annex.empty())
            return Malformed {};
    }
    // The length is not limited here; transfer_piece cuts it to what one reply may carry.
    auto comma = rest.find(',');
    if (comma == std::string_view::npos || !parse_hex_u32(rest.substr(0, comma), transfer.offset)
        || !parse_hex_u32(rest.substr(comma + 1), transfer.length))
        return Malformed {};
    return transfer;
}

Command parse_query(std::string_view payload)
{
    using namespace command;
    if (payload.starts_with("qSupported")) {
        Supported supported;
        std::string_view features = payload.substr(10);
        // Matches a feature only as a whole entry, with ':' or ';' before it and ';' or the end
        // after it. A name inside a longer one does not count, and the search goes on from the
        // next character.
        auto offers = [&](std::string_view feature) {
            for (size_t at = features.find(feature); at != std::string_view::npos;
                 at = features.find(feature, at + 1)) {
                bool starts = at > 0 && (features[at - 1] == ':' || features[at - 1] == ';');
                size_t end = at + feature.size();
                if (starts && (end == features.size() || features[end] == ';'))
                    return true;
            }
            return false;
        };
        supported.multiprocess = offers("multiprocess+");
        supported.fork_events = offers("fork-events+");
        supported.exec_events = offers("exec-events+");
        return supported;
    }
    if (payload == "qC")
        return CurrentThread {};
    if (payload == "qfThreadInfo")
        return ThreadList {};
    // The reply to qfThreadInfo already holds the whole list, so the follow-up request is always
    // told that it has ended.
    if (payload == "qsThreadInfo")
        return Answer { "l" };
    // Every guest was started by the host: quitting the debugger leaves it
    // running rather than ending it.
    if (payload.starts_with("qAttached"))
        return Answer { "1" };
    if (payload.starts_with("qXfer:"))
        return parse_transfer(payload.substr(6));
    if (payload.starts_with("qRcmd,")) {
        std::vector<uint8_t> text;
        if (!parse_hex_bytes(payload.substr(6), text))
            return Malformed {};
        return Monitor { std::string(text.begin(), text.end()) };
    }
    return Answer { "" };
}

// D, D;PID, k, vKill;PID: the process, or all of them.
template<typename T> Command parse_process_command(std::string_view rest)
{
    // With no pid the command keeps its default, ThreadId::all. ";2a" selects process 42.
    T command;
    if (rest.empty())
        return command;
    if (rest[0] != ';' || !parse_pid(rest.substr(1), command.pid))
        return command::Malformed {};
    return command;
}

} // namespace

size_t PacketReader::feed(std::span<const char> bytes, std::vector<Incoming>& out, size_t max_items)
{
    // The sum of the two sizes would overflow with the default max_items of SIZE_MAX, so the
    // addend is capped first.
    size_t limit = out.size() + std::min(max_items, SIZE_MAX - out.size());
    for (size_t at = 0; at < bytes.size(); ++at) {
        // Tested before a byte is looked at, so the returned count excludes this byte and the
        // caller can pass it again later without losing any.
        if (out.size() >= limit)
            return at;
        char c = bytes[at];
        switch (m_state) {
        case State::Between:
            if (c == '$') {
                m_state = State::Payload;
                m_payload.clear();
                m_oversized = false;
                m_sum = 0;
            } else if (c == '\x03') {
                out.push_back({ Incoming::Kind::Interrupt, {} });
            }
            break;
        case State::Payload:
            if (c == '#') {
                m_state = State::Checksum;
                m_checksum.clear();
                break;
            }
            if (c == '$') {
                // A packet cut short and a new one begun: the old one is lost.
                m_payload.clear();
                m_oversized = false;
                m_sum = 0;
                break;
            }
            // The sum covers the bytes as sent, escapes included, and wraps at 256. It goes on
            // past max_payload although the bytes are dropped, so an oversized packet can still be
            // told from a corrupt one. Unescaping is left to the command parsers.
            m_sum = uint8_t(m_sum + uint8_t(c));
            if (m_payload.size() < max_payload)
                m_payload.push_back(c);
            else
                m_oversized = true;
            break;
        case State::Checksum:
            m_checksum.push_back(c);
            if (m_checksum.size() < 2)
                break;
            m_state = State::Between;
            // The checksum is judged before the size, so a damaged packet is reported as Corrupt
            // even when it was too long. For "$g#67" the sum is 0x67, the code of 'g', and the
            // packet is good.
            int high = hex_digit(m_checksum[0]), low = hex_digit(m_checksum[1]);
            if (high < 0 || low < 0 || uint8_t(high * 16 + low) != m_sum)
                out.push_back({ Incoming::Kind::Corrupt, {} });
            else if (m_oversized)
                out.push_back({ Incoming::Kind::Oversized, {} });
            else
                out.push_back({ Incoming::Kind::Packet, std::move(m_payload) });
            // The payload may have been moved from, which leaves its content unspecified; clearing
            // makes it empty again.
            m_payload.clear();
            break;
        }
    }
    return bytes.size();
}

// The checksum is taken over the escaped form, matching what feed adds up. "OK" becomes "$OK#9a",
// since 0x4f + 0x4b = 0x9a. '*' is escaped because the protocol reads it as a run-length mark.
std::string frame(std::string_view payload)
{
    std::string out = "$";
    uint8_t sum = 0;
    auto put = [&](char c) {
        out.push_back(c);
        sum = uint8_t(sum + uint8_t(c));
    };
    for (char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            put(char(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out.push_back('#');
    out += hex_byte(sum);
    return out;
}

// Empty text succeeds with no bytes. On failure `out` may hold the bytes decoded so far, so it is
// of use only when the result is true.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(uint8_t(high * 16 + low));
    }
    return true;
}

bool parse_hex_u32(std::string_view text, uint32_t& out)
{
    // Sixteen digits fill 64 bits exactly, so the loop cannot overflow before the range check.
    // Leading zeros are therefore accepted, and `out` is untouched on failure.
    if (text.empty() || text.size() > 16)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        int digit = hex_digit(c);
        if (digit < 0)
            return false;
        value = value * 16 + uint64_t(digit);
    }
    if (value > 0xFFFFFFFFu)
        return false;
    out = uint32_t(value);
    return true;
}

// Adds to what `out` already holds, high digit first; console_output relies on its leading "O"
// staying in place.
void append_hex(std::string& out, std::span<const uint8_t> bytes)
{
    for (uint8_t byte : bytes) {
        out.push_back(hex_digits[byte >> 4]);
        out.push_back(hex_digits[byte & 15]);
    }
}

std::string hex_byte(uint8_t value)
{
    return { hex_digits[value >> 4], hex_digits[value & 15] };
}

int gdb_signal_from_linux(int linux_signal)
{
    for (auto [linux_number, gdb_number] : signal_numbers)
        if (linux_number == linux_signal)
            return gdb_number;
    return 0;
}

int linux_signal_from_gdb(int gdb_signal)
{
    // Zero means no signal to the protocol, and the table also uses it for a Linux signal without
    // a counterpart. Without the second test, a resume with no signal would deliver Linux signal
    // 16.
    for (auto [linux_number, gdb_number] : signal_numbers)
        if (gdb_number == gdb_signal && gdb_number != 0)
            return linux_number;
    return 0;
}

// Takes the payload as PacketReader delivers it, with escapes still in place. It checks form only:
// register numbers, addresses and pids are checked against the target by the stub.
Command parse_command(std::string_view payload)
{
    using namespace command;
    if (payload.empty())
        return Answer { "" };
    switch (payload[0]) {
    case 'g':
        return payload.size() == 1 ? Command(ReadRegisters {}) : Command(Malformed {});
    case 'G': {
        WriteRegisters write;
        if (!parse_hex_bytes(payload.substr(1), write.bytes))
            return Malformed {};
        return write;
    }
    case 'p': {
        ReadRegister read;
        if (!parse_hex_u32(payload.substr(1), read.number))
            return Malformed {};
        return read;
    }
    case 'P': {
        auto equals = payload.find('=');
        WriteRegister write;
        // An '=' right after the P leaves an empty number, which parse_hex_u32 refuses.
        if (equals == std::string_view::npos
            || !parse_hex_u32(payload.substr(1, equals - 1), write.number)
            || !parse_hex_bytes(payload.substr(equals + 1), write.value))
            return Malformed {};
        return write;
    }
    case 'm':
    case 'M':
    case 'X':
        return parse_memory(payload);
    case 'Z':
    case 'z':
        return parse_breakpoint(payload);
    case 'c':
    case 's':
    case 'C':
    case 'S':
        return parse_resume(payload);
    case '?':
        return HaltReason {};
    case 'k':
        return payload.size() == 1 ? Command(Kill {}) : Command(Malformed {});
    case 'D':
        return parse_process_command<Detach>(payload.substr(1));
    case '!':
        return Answer { "OK" }; // extended mode: attaching and detaching at will
    case 'H': {
        SelectThread select;
        // The size test comes first because substr(2) throws on a payload of one character. The
        // thread must parse even for operations other than 'g', which are then merely
        // acknowledged.
        if (payload.size() < 2 || !parse_thread_id(payload.substr(2), select.thread))
            return Malformed {};
        if (payload[1] != 'g')
            return Answer { "OK" }; // Hc: resumes name their processes themselves
        return select;
    }
    case 'T': {
        ThreadAlive alive;
        if (!parse_thread_id(payload.substr(1), alive.thread))
            return Malformed {};
        return alive;
    }
    case 'q':
        return parse_query(payload);
    case 'Q':
        if (payload == "QStartNoAckMode")
            return NoAckMode {};
        return Answer { "" };
    case 'v':
        // Must come before the prefix test below, which would also match and hand "?" to
        // parse_vcont as a malformed action list.
        if (payload == "vCont?")
            return Answer { "vCont;c;C;s;S" };
        if (payload.starts_with("vCont"))
            return parse_vcont(payload.substr(5));
        if (payload.starts_with("vKill"))
            return parse_process_command<Kill>(payload.substr(5));
        if (payload.starts_with("vAttach;")) {
            Attach attach;
            if (!parse_pid(payload.substr(8), attach.pid))
                return Malformed {};
            return attach;
        }
        return Answer { "" };
    default:
        return Answer { "" }; // not supported: the empty reply says so
    }
}

bool parse_thread_id(std::string_view text, ThreadId& out)
{
    // Reads one number of a thread id. Unlike parse_pid it accepts 0, meaning any, and "-1",
    // meaning all.
    auto one = [](std::string_view part, int& value) {
        if (part == "-1") {
            value = ThreadId::all;
            return true;
        }
        uint32_t number = 0;
        if (!parse_hex_u32(part, number) || number > 0x7fffffff)
            return false;
        value = int(number);
        return true;
    };
    if (!text.starts_with("p"))
        return one(text, out.pid);
    text.remove_prefix(1);
    auto dot = text.find('.');
    // The thread part must be well formed but is then dropped: "p2a.1" selects process 42.
    int thread = 0;
    if (dot != std::string_view::npos && !one(text.substr(dot + 1), thread))
        return false;
    return one(text.substr(0, dot), out.pid);
}

std::string transfer_piece(std::string_view document, uint32_t offset, uint32_t length)
{
    // An offset at or past the end is a normal last request, answered with an empty final piece.
    // It also keeps substr from throwing.
    if (offset >= document.size())
        return "l";
    std::string_view piece = document.substr(offset, std::min(length, max_transfer_chunk));
    // A document of 4000 bytes read with a length of 4096 goes out as 1800 bytes with 'm', 1800
    // with 'm' from offset 1800, and 400 with 'l' from offset 3600.
    bool last = offset + piece.size() == document.size();
    return (last ? "l" : "m") + std::string(piece);
}

std::vector<std::string> console_output(std::string_view text)
{
    // Counted before hex doubles it, so a packet payload is at most 1 + 1024 characters. A text of
    // 1000 bytes gives pieces of 512 and 488, and an empty text gives no packets.
    constexpr size_t piece = 512;
    std::vector<std::string> packets;
    for (size_t at = 0; at < text.size(); at += piece) {
        std::string packet = "O";
        auto part = text.substr(at, piece);
        append_hex(packet, std::span(reinterpret_cast<const uint8_t*>(part.data()), part.size()));
        packets.push_back(std::move(packet));
    }
    return packets;
}

} // namespace spawn::kernel::gdb
