#include "GdbPackets.h"

#include <algorithm>
#include <array>

namespace spawn::kernel::gdb {

namespace {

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
            if (++i == text.size())
                return false;
            byte = uint8_t(text[i]) ^ 0x20;
        }
        out.push_back(byte);
    }
    return true;
}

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
    uint32_t kind = 0;
    if (second == std::string_view::npos || !parse_hex_u32(rest.substr(0, first), breakpoint.type)
        || !parse_hex_u32(rest.substr(first + 1, second - first - 1), breakpoint.address)
        || !parse_hex_u32(rest.substr(second + 1), kind))
        return Malformed {};
    return breakpoint;
}

// c, s, Csig, Ssig (an address to resume at is not supported).
Command parse_resume(std::string_view payload)
{
    using namespace command;
    Resume resume;
    resume.step = payload[0] == 's' || payload[0] == 'S';
    if (payload[0] == 'c' || payload[0] == 's')
        return payload.size() == 1 ? Command(resume) : Command(Malformed {});
    uint32_t signal = 0;
    std::string_view number = payload.substr(1, payload.find(';') - 1);
    if (!parse_hex_u32(number, signal) || signal > 255 || number.size() > 2)
        return Malformed {};
    resume.gdb_signal = int(signal);
    return resume;
}

// vCont;ACTION[:THREAD][;ACTION[:THREAD]]...: there is one thread, so the
// first action is the one that applies to it.
Command parse_vcont(std::string_view actions)
{
    using namespace command;
    if (actions.empty() || actions[0] != ';')
        return Malformed {};
    std::string_view first = actions.substr(1, actions.find(';', 1) - 1);
    first = first.substr(0, first.find(':'));
    if (first.empty() || (first[0] != 'c' && first[0] != 's' && first[0] != 'C' && first[0] != 'S'))
        return Malformed {};
    return parse_resume(first);
}

Command parse_query(std::string_view payload)
{
    using namespace command;
    if (payload.starts_with("qSupported"))
        return Answer { std::string(supported_reply) };
    if (payload == "qC")
        return Answer { "QC1" };
    if (payload == "qfThreadInfo")
        return Answer { "m1" };
    if (payload == "qsThreadInfo")
        return Answer { "l" };
    // Attached to a process that was already running: quitting the debugger
    // leaves the guest running rather than ending it.
    if (payload.starts_with("qAttached"))
        return Answer { "1" };
    return Answer { "" };
}

} // namespace

size_t PacketReader::feed(std::span<const char> bytes, std::vector<Incoming>& out, size_t max_items)
{
    size_t limit = out.size() + std::min(max_items, SIZE_MAX - out.size());
    for (size_t at = 0; at < bytes.size(); ++at) {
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
            int high = hex_digit(m_checksum[0]), low = hex_digit(m_checksum[1]);
            if (high < 0 || low < 0 || uint8_t(high * 16 + low) != m_sum)
                out.push_back({ Incoming::Kind::Corrupt, {} });
            else if (m_oversized)
                out.push_back({ Incoming::Kind::Oversized, {} });
            else
                out.push_back({ Incoming::Kind::Packet, std::move(m_payload) });
            m_payload.clear();
            break;
        }
    }
    return bytes.size();
}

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
    for (auto [linux_number, gdb_number] : signal_numbers)
        if (gdb_number == gdb_signal && gdb_number != 0)
            return linux_number;
    return 0;
}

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
        return Kill {};
    case 'D':
        return Detach {};
    case 'H':
    case 'T':
        return Answer { "OK" }; // the one thread is every thread
    case 'q':
        return parse_query(payload);
    case 'v':
        if (payload == "vCont?")
            return Answer { "vCont;c;C;s;S" };
        if (payload.starts_with("vCont"))
            return parse_vcont(payload.substr(5));
        if (payload.starts_with("vKill"))
            return Kill {};
        return Answer { "" };
    default:
        return Answer { "" }; // not supported: the empty reply says so
    }
}

} // namespace spawn::kernel::gdb
