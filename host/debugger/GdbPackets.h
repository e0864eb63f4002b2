#pragma once

// The debugger's remote serial protocol, without a target: bytes from a
// client split into packets, packets parsed into commands, replies framed.
// Every byte comes from a client on the socket and is hostile: packets are
// bounded, hex is checked digit by digit, and nothing here throws for bad
// input (a command that does not parse is `Malformed`, answered E01).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace spawn::kernel::gdb {

// The largest packet payload taken from a client (advertised, a little lower,
// as PacketSize); a longer one is dropped whole and answered E01.
inline constexpr size_t max_payload = 4096;
// The most memory one m, M or X moves.
inline constexpr uint32_t max_memory_transfer = 2048;
// What qSupported advertises: PacketSize is hex, and leaves room for framing.
inline constexpr std::string_view supported_reply = "PacketSize=fa0;swbreak+";

// What a run of client bytes holds, in order.
struct Incoming {
    enum class Kind {
        Packet, // a whole packet with a good checksum: acknowledge with '+'
        Corrupt, // a bad or unreadable checksum: answer '-' so it is sent again
        Oversized, // longer than max_payload: acknowledged, answered E01
        Interrupt, // the 0x03 byte between packets (the user pressed Ctrl-C)
    };
    Kind kind = Kind::Packet;
    std::string payload; // for Packet
};

class PacketReader {
public:
    // Acknowledgements ('+', '-') and noise between packets are skipped.
    // Stops once `out` has `max_items` more; returns how many bytes it took
    // (the rest are for a later call).
    size_t feed(
        std::span<const char> bytes, std::vector<Incoming>& out, size_t max_items = SIZE_MAX);

private:
    enum class State { Between, Payload, Checksum };
    State m_state = State::Between;
    std::string m_payload;
    bool m_oversized = false;
    uint8_t m_sum = 0;
    std::string m_checksum;
};

// "$payload#xx", with '$', '#', '}' and '*' escaped.
std::string frame(std::string_view payload);

// Hex, checked: digits only, an even count for bytes.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out);
// 1 to 16 digits whose value fits 32 bits.
bool parse_hex_u32(std::string_view text, uint32_t& out);
void append_hex(std::string& out, std::span<const uint8_t> bytes);
std::string hex_byte(uint8_t value);

// The protocol numbers signals its own way; 0 for one it has no number for.
int gdb_signal_from_linux(int linux_signal);
int linux_signal_from_gdb(int gdb_signal);

namespace command {
struct ReadRegisters { };
struct WriteRegisters {
    std::vector<uint8_t> bytes;
};
struct ReadRegister {
    uint32_t number = 0;
};
struct WriteRegister {
    uint32_t number = 0;
    std::vector<uint8_t> value;
};
struct ReadMemory {
    uint32_t address = 0, length = 0;
};
struct WriteMemory {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};
struct Breakpoint {
    bool insert = true;
    uint32_t type = 0; // 0: software; the others are answered as unsupported
    uint32_t address = 0;
};
struct Resume {
    bool step = false;
    int gdb_signal = 0; // 0: none
};
struct HaltReason { };
struct Kill { };
struct Detach { };
// Answered at once without the target (thread queries, features).
struct Answer {
    std::string text;
};
struct Malformed { };
} // namespace command

using Command = std::variant<command::ReadRegisters, command::WriteRegisters, command::ReadRegister,
    command::WriteRegister, command::ReadMemory, command::WriteMemory, command::Breakpoint,
    command::Resume, command::HaltReason, command::Kill, command::Detach, command::Answer,
    command::Malformed>;

Command parse_command(std::string_view payload);

} // namespace spawn::kernel::gdb
