// The debugger protocol's packet layer against malformed and hostile input:
// framing, checksums, bounds, hex, and what each command parses into.

#include "debugger/GdbPackets.h"

#include <gtest/gtest.h>

namespace {

using namespace spawn::kernel::gdb;
using Kind = Incoming::Kind;

// A piece of 0 feeds everything in one call. One reader serves all the pieces, so a packet split
// between two calls has to be carried over inside it.
std::vector<Incoming> feed_all(const std::string& bytes, size_t piece = 0)
{
    PacketReader reader;
    std::vector<Incoming> out;
    if (piece == 0)
        piece = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += piece)
        reader.feed(std::span(bytes.data() + at, std::min(piece, bytes.size() - at)), out);
    return out;
}

TEST(GdbPackets, FramingChecksumsAndInterrupts)
{
    // The two hex digits after '#' are the sum of the payload bytes modulo 256. 'g' is 0x67, so
    // "$g#67" is good and "$g#68" is corrupt. An empty first_payload means that the payload is not
    // compared.
    struct Case {
        std::string bytes;
        std::vector<Kind> kinds;
        std::string first_payload;
    } cases[] = {
        { "$g#67", { Kind::Packet }, "g" },
        { "+$g#67-", { Kind::Packet }, "g" }, // acknowledgements are skipped
        { "$g#68", { Kind::Corrupt }, "" }, { "$g#6z", { Kind::Corrupt }, "" }, // not hex
        { "$g#G7", { Kind::Corrupt }, "" },
        { "noise\x03$?#3f", { Kind::Interrupt, Kind::Packet }, "" },
        { "$m0,4$g#67", { Kind::Packet }, "g" }, // a packet cut short by the next
        { "$#00", { Kind::Packet }, "" }, { "$g#6", {}, "" }, // unfinished: nothing yet
        { "$\x03#03", { Kind::Packet }, "\x03" }, // inside a packet, 0x03 is data
    };
    for (auto& c : cases) {
        // Whole, then byte by byte: a connection may split the stream anywhere, and the result
        // must not depend on where.
        for (size_t piece : { size_t(0), size_t(1) }) {
            auto got = feed_all(c.bytes, piece);
            ASSERT_EQ(got.size(), c.kinds.size()) << c.bytes;
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i].kind, c.kinds[i]) << c.bytes;
            if (!c.first_payload.empty()) {
                // An interrupt may come before the packet, so the first entry is not necessarily
                // the one with the payload.
                auto packet = std::find_if(got.begin(), got.end(),
                    [](const Incoming& in) { return in.kind == Kind::Packet; });
                ASSERT_NE(packet, got.end());
                EXPECT_EQ(packet->payload, c.first_payload);
            }
        }
    }
}

TEST(GdbPackets, OversizedPacketsAreDroppedWholeAndTheNextOneIsRead)
{
    // One byte over the limit, while the string further down is exactly at it, so the two together
    // fix the boundary.
    std::string huge(max_payload + 1, 'm');
    auto got = feed_all(frame(huge) + frame("g"), 1000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, Kind::Oversized);
    // No partial payload is handed over, so a caller cannot mistake the start of a huge packet for
    // a command.
    EXPECT_TRUE(got[0].payload.empty());
    EXPECT_EQ(got[1].kind, Kind::Packet);
    EXPECT_EQ(got[1].payload, "g");
    auto fits = feed_all(frame(std::string(max_payload, 'q')));
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_EQ(fits[0].kind, Kind::Packet);
}

TEST(GdbPackets, AReaderTakesNoMoreThanItIsGivenRoomFor)
{
    // A flood read at once is taken a few at a time: the rest of the bytes
    // wait, and fed again they give the rest, in order.
    std::string flood = std::string(5, '\x03') + frame("?") + "$g#00" + frame("g") + "$m0,";
    // The flood holds eight complete items, five interrupts and three packets of which one is
    // corrupt, followed by a packet that has only begun.
    PacketReader reader;
    std::vector<Incoming> out;
    size_t taken = 0, calls = 0;
    while (taken < flood.size()) {
        size_t before = out.size();
        size_t now = reader.feed(std::span(flood.data() + taken, flood.size() - taken), out, 3);
        // feed returns how many bytes it took. A call that took none would keep this loop going
        // for ever, so the test stops there.
        ASSERT_GT(now, 0u);
        EXPECT_LE(out.size() - before, 3u);
        taken += now;
        ++calls;
    }
    // With room for three items a call, eight come as 3, 3 and 2. The last call also takes the
    // bytes of the unfinished packet.
    EXPECT_EQ(calls, 3u);
    std::vector<Kind> kinds;
    for (auto& in : out)
        kinds.push_back(in.kind);
    EXPECT_EQ(kinds,
        (std::vector<Kind> { Kind::Interrupt, Kind::Interrupt, Kind::Interrupt, Kind::Interrupt,
            Kind::Interrupt, Kind::Packet, Kind::Corrupt, Kind::Packet }));
    EXPECT_EQ(out.back().payload, "g");
    // The unfinished packet was taken too, and goes on in the next bytes.
    std::string rest = "0,1#56";
    // The "$m0," taken earlier and these bytes make "m0,0,1". The checksum covers both parts: the
    // payload sums to 0x156, which leaves 56.
    reader.feed(std::span(rest.data(), rest.size()), out);
    EXPECT_EQ(out.back().payload, "m0,0,1");
}

TEST(GdbPackets, FramesEscapeWhatTheFramingUses)
{
    EXPECT_EQ(frame("OK"), "$OK#9a");
    EXPECT_EQ(frame(""), "$#00");
    std::string framed = frame("a$b#c}d*e");
    // Each special byte becomes '}' and the byte XOR 0x20: '$' 0x24 gives 0x04, '#' 0x23 gives
    // 0x03, '}' gives ']' and '*' gives a newline. The literal is broken up because a 'b' or 'c'
    // right after \x04 or \x03 would be read as another hex digit. The 15 characters end at the
    // '#', before the checksum.
    EXPECT_EQ(framed.substr(0, 15),
        "$a}\x04"
        "b}\x03"
        "c}]d}\ne#");
    // And what is framed reads back as a good packet.
    auto got = feed_all(frame("m1000,4"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::Packet);
}

TEST(GdbPackets, HexIsCheckedDigitByDigit)
{
    // Kept across the cases and compared only after a successful parse, so the test makes no
    // demand on what a failed parse leaves in it.
    uint32_t value = 0;
    struct Case {
        const char* text;
        bool good;
        uint32_t value;
    } numbers[] = {
        { "0", true, 0 },
        { "ffffffff", true, 0xffffffff },
        { "0000000000001000", true, 0x1000 },
        { "FfA0", true, 0xffa0 },
        { "", false, 0 },
        { "100000000", false, 0 },
        { "00000000000000001", false, 0 },
        { "12g", false, 0 },
        { "-1", false, 0 },
        { " 1", false, 0 },
    };
    // Leading zeros do not overflow: sixteen digits worth 0x1000 pass. A longer run is refused
    // though its value is 1, and "100000000" is refused because it needs 33 bits. Signs and spaces
    // are not skipped.
    for (auto& n : numbers) {
        EXPECT_EQ(parse_hex_u32(n.text, value), n.good) << n.text;
        if (n.good)
            EXPECT_EQ(value, n.value) << n.text;
    }
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(parse_hex_bytes("00ff7A", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t> { 0x00, 0xff, 0x7a }));
    // An odd number of digits leaves half a byte, so the text is refused instead of being padded.
    EXPECT_FALSE(parse_hex_bytes("abc", bytes));
    EXPECT_FALSE(parse_hex_bytes("zz", bytes));
    std::string out;
    append_hex(out, bytes = { 0x01, 0xab });
    // Each byte gives two lower-case digits, and the leading zero of 0x01 is kept.
    EXPECT_EQ(out, "01ab");
}

TEST(GdbPackets, CommandsParseOrAreMalformed)
{
    using namespace command;
    auto is_malformed
        = [](const char* p) { return std::holds_alternative<Malformed>(parse_command(p)); };
    // Some of these sit right at a limit: a read of 0x801 bytes is one more than the 0x800
    // accepted below, and pid 80000000 does not fit a positive 32-bit int. Others break a promise:
    // "M1000,2:ab" announces two bytes and brings one, and "X1000,1:}" ends in the middle of an
    // escape.
    for (const char* bad :
        { "m", "m1000", "m1000,", "m,4", "mzz,4", "m1000,801", "m100000000,1", "M1000,2",
            "M1000,2:ab", "M1000,1:zz", "X1000,2:a", "X1000,1:}", "Z0,1000", "Z0,,1", "zq,1000,1",
            "g1", "Gabc", "p", "pz", "P1", "P1=abc", "c1000", "C", "Cxyz", "C123", "vCont",
            "vCont;", "vCont;q", "vCont;t:1", "vCont;c:", "vCont;c:pzz", "vCont;c:p1.x", "vCont;c;",
            "k1", "vAttach;", "vAttach;0", "vAttach;zz", "vAttach;80000000", "vAttach;100000000",
            "D;", "D;0", "D;zz", "D1", "vKill;", "vKill;q", "Hg", "Hgpzz", "Hgp1.zz", "Hgp", "Tzz",
            "qRcmd,zzz", "qRcmd,abc", "qXfer:exec-file:read:zz:0,10", "qXfer:exec-file:read:1:0",
            "qXfer:exec-file:read:1:0,", "qXfer:exec-file:read:1", "qXfer:threads:read:x:0,10",
            "qXfer:threads:read::,1", "qXfer:osdata:read:processes:0,zz" })
        EXPECT_TRUE(is_malformed(bad)) << bad;

    // std::get throws if the command parsed into another type, so each of these lines checks the
    // kind of command as well as its fields. Numbers in packets are hexadecimal.
    auto read = std::get<ReadMemory>(parse_command("m8049000,800"));
    EXPECT_EQ(read.address, 0x8049000u);
    EXPECT_EQ(read.length, 0x800u);
    auto write = std::get<WriteMemory>(parse_command("M10,2:beef"));
    EXPECT_EQ(write.data, (std::vector<uint8_t> { 0xbe, 0xef }));
    // X escapes '}' ^ 0x20, so "}]" is one '}' byte.
    auto binary = std::get<WriteMemory>(parse_command("X20,2:}]a"));
    // The announced length 2 counts decoded bytes, although three bytes were sent.
    EXPECT_EQ(binary.data, (std::vector<uint8_t> { '}', 'a' }));
    // A lower-case z removes a breakpoint and a capital Z sets one.
    auto breakpoint = std::get<Breakpoint>(parse_command("z0,401a69,1"));
    EXPECT_FALSE(breakpoint.insert);
    EXPECT_EQ(breakpoint.address, 0x401a69u);
    // The actions keep the order in which they were sent. One without a thread, like the final
    // "c", stands for all of them.
    auto step = std::get<Resume>(parse_command("vCont;s:1;c")).actions;
    ASSERT_EQ(step.size(), 2u);
    EXPECT_TRUE(step[0].step);
    EXPECT_EQ(step[0].thread.pid, 1);
    EXPECT_FALSE(step[1].step);
    EXPECT_EQ(step[1].thread.pid, ThreadId::all);
    auto passed = std::get<Resume>(parse_command("vCont;C0b:p1a.1a")).actions;
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_FALSE(passed[0].step);
    EXPECT_EQ(passed[0].gdb_signal, 0x0b);
    // Both the signal and the ids are hexadecimal: p1a is process 26, not a decimal number with a
    // stray letter.
    EXPECT_EQ(passed[0].thread.pid, 0x1a);
    std::string many = "vCont";
    for (int i = 0; i < 1025; ++i)
        many += ";c";
    EXPECT_TRUE(is_malformed(many.c_str())) << "more actions than processes to name";
    auto put = std::get<WriteRegister>(parse_command("P8=78563412"));
    EXPECT_EQ(put.number, 8u);
    // The value stays as the bytes that were sent; eight hex digits make four of them.
    EXPECT_EQ(put.value.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<HaltReason>(parse_command("?")));
    auto features
        = std::get<Supported>(parse_command("qSupported:multiprocess+;swbreak+;exec-events+"));
    EXPECT_TRUE(features.multiprocess);
    EXPECT_TRUE(features.exec_events);
    EXPECT_FALSE(features.fork_events);
    // Feature names must match whole, so one that merely ends in a known name does not switch it
    // on.
    EXPECT_FALSE(std::get<Supported>(parse_command("qSupported:xmultiprocess+")).multiprocess);
    EXPECT_EQ(std::get<Attach>(parse_command("vAttach;1f")).pid, 0x1f);
    EXPECT_EQ(std::get<Detach>(parse_command("D;2")).pid, 2);
    // Without a pid, detaching applies to every process, while "D;" with nothing after it is
    // malformed.
    EXPECT_EQ(std::get<Detach>(parse_command("D")).pid, ThreadId::all);
    EXPECT_EQ(std::get<Kill>(parse_command("vKill;3")).pid, 3);
    EXPECT_EQ(std::get<SelectThread>(parse_command("Hgp2.2")).thread.pid, 2);
    // Thread 0 means any thread and -1 means all. The two stay distinct and must not be merged
    // into one value.
    EXPECT_EQ(std::get<SelectThread>(parse_command("Hg0")).thread.pid, ThreadId::any);
    EXPECT_EQ(std::get<SelectThread>(parse_command("Hgp-1.-1")).thread.pid, ThreadId::all);
    // Some commands need nothing from the system, so the parser returns the reply text itself as
    // an Answer.
    EXPECT_EQ(std::get<Answer>(parse_command("Hc-1")).text, "OK");
    EXPECT_EQ(std::get<Monitor>(parse_command("qRcmd,68656c70")).text, "help");
    auto exec_file = std::get<Transfer>(parse_command("qXfer:exec-file:read:2:10,ffb"));
    EXPECT_EQ(exec_file.object, Transfer::Object::ExecFile);
    EXPECT_EQ(exec_file.pid, 2);
    EXPECT_EQ(exec_file.offset, 0x10u);
    EXPECT_EQ(exec_file.length, 0xffbu);
    EXPECT_EQ(std::get<Transfer>(parse_command("qXfer:exec-file:read::0,1")).pid, ThreadId::any);
    EXPECT_EQ(std::get<Transfer>(parse_command("qXfer:osdata:read:processes:0,fff")).object,
        Transfer::Object::Processes);
    // An empty reply is the protocol's way of saying that a request is not supported, so this is
    // an Answer and not Malformed.
    EXPECT_EQ(std::get<Answer>(parse_command("qXfer:features:read:target.xml:0,fff")).text, "");
    EXPECT_TRUE(std::holds_alternative<NoAckMode>(parse_command("QStartNoAckMode")));
    EXPECT_EQ(std::get<Answer>(parse_command("vMustReplyEmpty")).text, "");
    EXPECT_EQ(std::get<Answer>(parse_command("vCont?")).text, "vCont;c;C;s;S");
}

TEST(GdbPackets, TransfersAndMonitorOutputComeInBoundedPieces)
{
    // The leading letter tells the debugger whether to ask again: 'm' when more follows, 'l' for
    // the last piece. Of "abcdef", 3 bytes from 0 give "mabc" and 3 from 3 give "ldef", since the
    // end is reached. In 32 bits 5 + 0xffffffff wraps to 4, so an end worked out that way would
    // fall before the start.
    struct Case {
        uint32_t offset, length;
        std::string piece;
    } cases[] = {
        { 0, 100, "labcdef" },
        { 0, 3, "mabc" },
        { 3, 3, "ldef" },
        { 6, 3, "l" },
        { 0xffffffff, 0xffffffff, "l" },
        { 5, 0xffffffff, "lf" },
    };
    for (auto& c : cases)
        EXPECT_EQ(transfer_piece("abcdef", c.offset, c.length), c.piece) << c.offset;
    std::string long_document(5000, 'x');
    // The one extra byte is the leading letter. The chunk limit holds however much the debugger
    // asks for.
    EXPECT_EQ(transfer_piece(long_document, 0, 0xffffffff).size(), 1 + max_transfer_chunk);
    // Output is an 'O' and then two hex digits a byte: 'h' is 68, 'i' is 69 and the newline 0a.
    EXPECT_EQ(console_output("hi\n"), (std::vector<std::string> { "O68690a" }));
    auto pieces = console_output(std::string(1500, 'a'));
    // Hex doubles the text, so 1500 characters need 3000 digits and have to be split up.
    ASSERT_EQ(pieces.size(), 3u);
    for (auto& piece : pieces)
        EXPECT_LE(piece.size(), max_payload / 2);
}

TEST(GdbPackets, SignalsAreNumberedTheProtocolsWay)
{
    // The same number can mean different signals on each side: 10 is SIGUSR1 on Linux but a bus
    // error in the protocol. Each pair is checked in both directions, so a change to one mapping
    // has to be made in the other too.
    struct Case {
        int linux_number, gdb_number;
    } cases[] = { { 5, 5 }, { 11, 11 }, { 7, 10 }, { 10, 30 }, { 17, 20 }, { 19, 17 }, { 31, 12 } };
    for (auto& c : cases) {
        EXPECT_EQ(gdb_signal_from_linux(c.linux_number), c.gdb_number);
        EXPECT_EQ(linux_signal_from_gdb(c.gdb_number), c.linux_number);
    }
    // A signal with no counterpart becomes 0, in either direction, and is not passed through under
    // its own number.
    EXPECT_EQ(gdb_signal_from_linux(64), 0);
    EXPECT_EQ(linux_signal_from_gdb(0), 0);
    EXPECT_EQ(linux_signal_from_gdb(200), 0);
}

} // namespace
