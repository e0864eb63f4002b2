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
// Fork and exec events are reported only to a client that offers them.
inline constexpr std::string_view supported_reply
    = "PacketSize=fa0;swbreak+;multiprocess+;QStartNoAckMode+;qXfer:exec-file:read+;"
      "qXfer:threads:read+;qXfer:osdata:read+";
// The most bytes one qXfer reply carries (escaping may double them).
inline constexpr uint32_t max_transfer_chunk = 1800;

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

// A thread id as the client names it: "pPID.TID", "pPID", or a bare TID.
// Each guest has one thread, so only its process matters.
struct ThreadId {
    static constexpr int all = -1, any = 0;
    int pid = all; // a guest pid, or all, or any
    bool matches(int guest_pid) const { return pid == all || pid == any || pid == guest_pid; }
};
bool parse_thread_id(std::string_view text, ThreadId& out);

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
    uint32_t type = 0; // 0: software; 2 and 4: write and access watchpoints
    uint32_t address = 0;
    uint32_t kind = 0; // a watchpoint's length
};
struct ResumeAction {
    bool step = false;
    int gdb_signal = 0; // 0: none
    ThreadId thread; // the processes it applies to
};
// The first action that names a process applies to it; the others stay.
struct Resume {
    std::vector<ResumeAction> actions;
};
struct HaltReason { };
struct Kill {
    int pid = ThreadId::all;
};
struct Detach {
    int pid = ThreadId::all;
};
struct SelectThread {
    ThreadId thread;
};
struct ThreadAlive {
    ThreadId thread;
};
struct Attach {
    int pid = 0;
};
struct Supported {
    bool multiprocess = false, fork_events = false, exec_events = false;
};
struct ThreadList { };
struct CurrentThread { };
// qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH for the objects served.
struct Transfer {
    enum class Object { ExecFile, Threads, Processes };
    Object object = Object::ExecFile;
    int pid = ThreadId::any; // exec-file's annex; any: the current process
    uint32_t offset = 0, length = 0;
};
// qRcmd: a monitor command, its text decoded.
struct Monitor {
    std::string text;
};
// QStartNoAckMode: answered on the socket, which stops acknowledging.
struct NoAckMode { };
// Answered at once without the target (thread queries, features).
struct Answer {
    std::string text;
};
struct Malformed { };
} // namespace command

using Command = std::variant<command::ReadRegisters, command::WriteRegisters, command::ReadRegister,
    command::WriteRegister, command::ReadMemory, command::WriteMemory, command::Breakpoint,
    command::Resume, command::HaltReason, command::Kill, command::Detach, command::SelectThread,
    command::ThreadAlive, command::Attach, command::Supported, command::ThreadList,
    command::CurrentThread, command::Transfer, command::Monitor, command::NoAckMode,
    command::Answer, command::Malformed>;

Command parse_command(std::string_view payload);

// The piece of `document` a qXfer read asks for: 'm' and more to come, or
// 'l' and the last of it.
std::string transfer_piece(std::string_view document, uint32_t offset, uint32_t length);
// `text` as O packets of monitor output, each of them bounded.
std::vector<std::string> console_output(std::string_view text);

} // namespace spawn::kernel::gdb
