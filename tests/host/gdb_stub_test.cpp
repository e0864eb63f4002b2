// The debugger stub against real clients: a scripted gdb session on the
// probe guest, and a hand-written client that speaks the protocol byte by
// byte (breakpoints left in place, hostile packets, a client that leaves).

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ChildGroup.h"
#include "HostRun.h"
#include "debugger/GdbPackets.h"
#include "gdb_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace gdb_test;

#include "debugger/GdbPackets.h"
#include "gdb_test_support.h"
class GdbStub : public testing::TestWithParam<const char*> { };
INSTANTIATE_TEST_SUITE_P(
    TrapModes, GdbStub, testing::Values("--trap=ptrace", "--trap=seccomp", "--trap=patch"));

std::vector<std::string> host_command(
    std::vector<std::string> options, std::vector<std::string> probe_arguments = {})
{
    std::vector<std::string> command = { SPAWNHOST_PATH, "--root", SPAWN_ROOT_DIR,
        "--display=headless", GdbStub::GetParam(), "--gdb", "0" };
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(probe);
    command.insert(command.end(), probe_arguments.begin(), probe_arguments.end());
    return command;
}

TEST_P(GdbStub, ScriptedSessionBreaksReadsALocalStepsAndSeesTheExit)
{
    Started host(host_command({ "--gdb-wait" }));
    std::string port = start_debugged(host);
    ASSERT_FALSE(port.empty());
    Started gdb({ "gdb", "-batch", "-nx", "-ex", "set confirm off", "-ex",
        "target remote 127.0.0.1:" + port, "-ex", "break probe_sum", "-ex", "continue", "-ex",
        "print count", "-ex", "next 3", "-ex", "print total", "-ex", "info locals", "-ex", "stepi",
        "-ex", "finish", "-ex", "delete", "-ex", "continue", std::string(SPAWN_ROOT_DIR) + probe });
    Finished session = gdb.finish();
    Finished guest = host.finish();
    SCOPED_TRACE("gdb said:\n" + session.out + session.err);
    EXPECT_NE(session.out.find("Breakpoint 1, probe_sum (count=6)"), std::string::npos);
    EXPECT_NE(session.out.find("$1 = 6"), std::string::npos);
    // Two lines on, the loop has run once: total = 0, then 1.
    EXPECT_NE(session.out.find("$2 = 1"), std::string::npos);
    EXPECT_NE(session.out.find("Value returned is $3 = 42"), std::string::npos);
    // The guest's own calls went on while it was debugged.
    EXPECT_NE(guest.out.find("sum=42 pid=1"), std::string::npos);
    // (42 + 2 + 6) / 6, in octal as gdb prints it.
    EXPECT_NE(session.out.find("exited with code 010"), std::string::npos);
    EXPECT_EQ(guest.status, 8);
}

#include "debugger/GdbPackets.h"
#include "gdb_test_support.h"
TEST_P(GdbStub, ABreakpointLeftInPlaceIsSteppedOverAtEveryContinue)
{
    uint32_t function = probe_sum_address();
    char address[16];
    snprintf(address, sizeof address, "%x", function);
    Started host(host_command({ "--gdb-wait" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05");
    std::string before = client.ask(std::string("m") + address + ",1");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(client.ask(std::string("Z0,") + address + ",1"), "OK");
    // The client sees the program's byte, not the int3 under it.
    EXPECT_EQ(client.ask(std::string("m") + address + ",1"), before);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(client.ask("vCont;c"), "T05swbreak:;") << "call " << call;
        std::string registers = client.ask("g");
        ASSERT_EQ(registers.size(), 2u * 308);
        // eip (register 8), little-endian, is the breakpoint's address.
        char eip[9];
        snprintf(eip, sizeof eip, "%02x%02x%02x%02x", function & 0xff, (function >> 8) & 0xff,
            (function >> 16) & 0xff, function >> 24);
        EXPECT_EQ(registers.substr(8 * 8, 8), eip);
        EXPECT_EQ(client.ask("p8"), eip);
    }
    EXPECT_EQ(client.ask("c"), "W08");
    EXPECT_EQ(host.finish().status, 8);
}

TEST_P(GdbStub, HostilePacketsAreRefusedAndTheGuestGoesOn)
{
    Started host(host_command({ "--gdb-wait" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05");
    struct Case {
        const char* packet;
        const char* reply;
    } cases[] = {
        { "m0,4", "E01" }, // unmapped
        { "mffffffff,800", "E01" },
        { "m100000000,4", "E01" }, // past 32 bits
        { "mzz,4", "E01" },
        { "m1000,100000", "E01" }, // longer than a transfer may be
        { "M0,2:abcd", "E01" },
        { "M1000,2:abc", "E01" }, // odd hex
        { "M1000,4:abcd", "E01" }, // fewer bytes than said
        { "X0,1:}", "E01" }, // an escape cut short
        { "Z0,0,1", "E01" },
        { "Z1,1000,1", "" }, // hardware: not supported
        { "P10=00000000", "E01" }, // a segment register
        { "p9999", "E01" },
        { "Gzz", "E01" },
        { "G00", "E01" },
        { "vCont;x", "E01" },
        { "C1234", "E01" },
        { "qNoSuchThing", "" },
        { "", "" },
    };
    for (auto& c : cases)
        EXPECT_EQ(client.ask(c.packet), c.reply) << c.packet;
    // A bad checksum is answered '-', an oversized packet E01, noise skipped.
    client.send_raw("$g#00");
    client.send_raw("garbage+-");
    client.send_raw("$" + std::string(70000, 'm') + "#00");
    client.send_raw(spawn::kernel::gdb::frame(std::string(5000, 'q')));
    EXPECT_EQ(client.reply(), "E01");
    EXPECT_EQ(client.ask("qSupported"), std::string(spawn::kernel::gdb::supported_reply));
    // The client leaves with a breakpoint planted: it is taken out and the
    // guest runs on to its own end.
    char address[16];
    snprintf(address, sizeof address, "%x", probe_sum_address());
    EXPECT_EQ(client.ask(std::string("Z0,") + address + ",1"), "OK");
    client.close();
    Finished guest = host.finish();
    EXPECT_EQ(guest.status, 8);
    EXPECT_NE(guest.out.find("sum=42"), std::string::npos);
}

TEST_P(GdbStub, AGuestWaitingInACallIsInterruptedThereAndAFaultIsReported)
{
    // The probe waits 1.5 s in select, and faults after.
    Started host(host_command({ "--gdb-wait" }, { "fault" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05");
    client.send_raw("$c#63");
    EXPECT_EQ(client.reply(200ms), "<none>") << "it waits";
    client.send_raw("\x03");
    EXPECT_EQ(client.reply(), "T02");
    // Stopped in its call: the registers are read, not written (the call's
    // answer would overwrite them).
    std::string registers = client.ask("g");
    EXPECT_EQ(registers.size(), 2u * 308);
    EXPECT_EQ(client.ask("P0=00000000"), "E01");
    EXPECT_EQ(client.ask("c"), "T0b"); // SIGSEGV, once the wait is over
    EXPECT_EQ(client.ask("C0b"), "X0b"); // passed on: the host ends it
    EXPECT_EQ(host.finish().status, 139);
}

TEST_P(GdbStub, AForkChildRunsFreeOfItsParentsBreakpoints)
{
    Started host(host_command({ "--gdb-wait" }, { "fork" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05");
    EXPECT_EQ(client.ask("Z0," + hex_address(probe_sum_address()) + ",1"), "OK");
    // The child's call would trap (and end it) if it kept the int3: the one
    // stop is the parent's, after the child ended with 12.
    EXPECT_EQ(client.ask("c"), "T05swbreak:;");
    EXPECT_EQ(client.ask("c"), "W0e");
    EXPECT_EQ(host.finish().status, 14);
}

TEST_P(GdbStub, AChosenChildIsHeldAtItsFirstInstruction)
{
    Started host(host_command({ "--gdb-pid", "2", "--gdb-wait" }, { "fork" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05");
    EXPECT_EQ(client.ask("Z0," + hex_address(probe_sum_address()) + ",1"), "OK");
    EXPECT_EQ(client.ask("c"), "T05swbreak:;");
    // probe_sum(3): its argument is on the stack above the return address.
    std::string registers = client.ask("g");
    ASSERT_EQ(registers.size(), 2u * 308);
    std::string esp = registers.substr(4 * 8, 8);
    uint32_t stack = 0;
    for (int i = 3; i >= 0; --i)
        stack = stack << 8 | uint32_t(std::stoul(esp.substr(2 * size_t(i), 2), nullptr, 16));
    EXPECT_EQ(client.ask("m" + hex_address(stack + 4) + ",4"), "03000000");
    EXPECT_EQ(client.ask("c"), "W0c");
    EXPECT_EQ(host.finish().status, 14);
}

TEST_P(GdbStub, DetachingTakesTheBreakpointsOutAndLetsTheGuestRun)
{
    Started host(host_command({ "--gdb-wait" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05");
    EXPECT_EQ(client.ask("Z0," + hex_address(probe_sum_address()) + ",1"), "OK");
    EXPECT_EQ(client.ask("c"), "T05swbreak:;");
    EXPECT_EQ(client.ask("D"), "OK");
    // Still connected, the client is told nothing more: the guest ends on its own.
    Finished guest = host.finish();
    EXPECT_EQ(guest.status, 8);
    EXPECT_NE(guest.out.find("sum=42"), std::string::npos);
}

TEST_P(GdbStub, AnInterruptStopsABusyGuestAndKillEndsIt)
{
    Started host(host_command({}, { "spin" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05"); // connecting stopped it
    client.send_raw("$c#63");
    EXPECT_EQ(client.reply(300ms), "<none>") << "still running";
    client.send_raw("\x03");
    EXPECT_EQ(client.reply(), "T02");
    // Stepped a few times, it is still in its loop.
    for (int step = 0; step < 3; ++step)
        EXPECT_EQ(client.ask("s"), "T05");
    EXPECT_EQ(client.ask("vKill;1"), "OK");
    EXPECT_EQ(host.finish().status, 128 + SIGKILL);
}

TEST_P(GdbStub, APortInUseIsRefusedBeforeAnythingRuns)
{
    int taken_port = 0;
    int taken = test::listening_loopback_socket(taken_port);
    std::string port = std::to_string(taken_port);
    auto command = host_command({});
    command[std::find(command.begin(), command.end(), "--gdb") - command.begin() + 1] = port;
    Started host(command);
    Finished refused = host.finish();
    close(taken);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(
        refused.err.find("--gdb " + port + ": cannot listen on 127.0.0.1: Address already in use"),
        std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
}

} // namespace
