// Fuzzes the debugger protocol's packet layer with whatever a client sends:
// framing in pieces of any size or a few packets at a time, then every
// packet parsed as a command.

#include "debugger/GdbPackets.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace spawn::kernel::gdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the rest arrives: in reads of 1 to 256 bytes.
    size_t piece = size_t(data[0]) + 1;
    std::span<const char> bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    PacketReader reader;
    std::vector<Incoming> incoming;
    for (size_t at = 0; at < bytes.size(); at += piece)
        reader.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)), incoming);
    // Taken a few at a time, as the socket thread takes them while the
    // kernel thread is busy, the same bytes give the same, in order.
    size_t room = size_t(data[0] % 16) + 1;
    PacketReader stingy;
    std::vector<Incoming> few;
    for (size_t at = 0; at < bytes.size();) {
        size_t before = few.size();
        size_t taken = stingy.feed(bytes.subspan(at), few, room);
        if (taken == 0 || few.size() - before > room)
            __builtin_trap();
        at += taken;
    }
    if (few.size() != incoming.size())
        __builtin_trap();
    for (size_t i = 0; i < few.size(); ++i)
        if (few[i].kind != incoming[i].kind || few[i].payload != incoming[i].payload)
            __builtin_trap();
    for (auto& item : incoming) {
        if (item.payload.size() > max_payload)
            __builtin_trap(); // bounded, whatever came
        if (item.kind != Incoming::Kind::Packet)
            continue;
        Command command = parse_command(item.payload);
        if (auto* read = std::get_if<command::ReadMemory>(&command);
            read && read->length > max_memory_transfer)
            __builtin_trap();
        if (auto* write = std::get_if<command::WriteMemory>(&command);
            write && write->data.size() > max_memory_transfer)
            __builtin_trap();
        if (auto* resume = std::get_if<command::Resume>(&command);
            resume && (resume->actions.empty() || resume->actions.size() > 1024))
            __builtin_trap();
        if (auto* attach = std::get_if<command::Attach>(&command); attach && attach->pid <= 0)
            __builtin_trap();
        if (auto* monitor = std::get_if<command::Monitor>(&command);
            monitor && monitor->text.size() > max_payload / 2)
            __builtin_trap();
        // A qXfer piece of the packet itself stays within one reply.
        if (auto* transfer = std::get_if<command::Transfer>(&command); transfer
            && transfer_piece(item.payload, transfer->offset, transfer->length).size()
                > max_transfer_chunk + 1)
            __builtin_trap();
        // A reply framed from it reads back as one good packet.
        std::vector<Incoming> echoed;
        PacketReader().feed(frame(item.payload), echoed);
        if (echoed.size() != 1 || echoed[0].kind == Incoming::Kind::Corrupt)
            __builtin_trap();
    }
    return 0;
}
