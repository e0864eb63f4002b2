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
#include <sys/stat.h>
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

// Every case runs under each way a guest's calls reach the host: a step
// onto a call and the stops around it differ between them.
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
// The sources are found from any working folder, with nothing but the
// executable given: the C library's start-up where the guest is held, then
// the probe's own line at the breakpoint.
TEST_P(GdbStub, ASessionOutsideTheCheckoutShowsTheSourceLines)
{
    Started host(host_command({ "--gdb-wait" }));
    std::string port = start_debugged(host);
    ASSERT_FALSE(port.empty());
    char folder[] = "/tmp/gdb-elsewhere-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    Started gdb({ "gdb", "-batch", "-nx", "-ex", "set confirm off", "-ex",
                    "target remote 127.0.0.1:" + port, "-ex", "break probe_sum", "-ex", "continue",
                    "-ex", "kill", std::string(SPAWN_ROOT_DIR) + probe },
        folder);
    Finished session = gdb.finish();
    host.finish();
    rmdir(folder);
    SCOPED_TRACE("gdb said:\n" + session.out + session.err);
    EXPECT_TRUE(std::regex_search(session.out, std::regex("\n26\t +int total = 0;")));
    EXPECT_TRUE(std::regex_search(session.out,
        std::regex("_start \\(\\) at [^\n]*libc/crt0\\.cpp:[0-9]+\n[0-9]+\t +asm\\(")));
    EXPECT_EQ((session.out + session.err).find("No such file or directory"), std::string::npos);
}

TEST_P(GdbStub, ABreakpointLeftInPlaceIsSteppedOverAtEveryContinue)
{
    uint32_t function = probe_sum_address();
    char address[16];
    snprintf(address, sizeof address, "%x", function);
    Started host(host_command({ "--gdb-wait" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05thread:1;");
    std::string before = client.ask(std::string("m") + address + ",1");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(client.ask(std::string("Z0,") + address + ",1"), "OK");
    // The client sees the program's byte, not the int3 under it.
    EXPECT_EQ(client.ask(std::string("m") + address + ",1"), before);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(client.ask("vCont;c"), "T05swbreak:;thread:1;") << "call " << call;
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
    EXPECT_EQ(client.ask("?"), "T05thread:1;");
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
        // Whole processes: none by that number, or one attached already.
        { "vAttach;63", "E01" },
        { "vAttach;1", "E01" },
        { "D;63", "E01" },
        { "vKill;63", "E01" },
        { "Hgp63.63", "E01" },
        { "Tp63.63", "E01" },
        { "Tp1.1", "OK" },
        { "qXfer:exec-file:read:63:0,fff", "E01" },
        { "qXfer:exec-file:read:1:ffffffff,ffffffff", "l" },
        { "qXfer:exec-file:read:1:0,ffffffff", "l/tests/gdb_probe" },
        // Watchpoints: the four debug registers, within the guest.
        { "Z2,1000,0", "E01" },
        { "Z2,1000,11", "E01" }, // more than four registers cover
        { "Z2,fffffffe,4", "E01" }, // past 32 bits
        { "Z3,1000,4", "" }, // reads alone: not offered
        { "Z2,1001,a", "E01" }, // 1, 2, 4, 2, 1: five pieces
        { "Z2,1000,10", "OK" }, // four of four bytes
        { "Z4,2000,1", "E01" }, // none left
        { "z2,1000,10", "OK" },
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

TEST_P(GdbStub, MonitorOutputComesAsConsolePacketsThenOK)
{
    Started host(host_command({ "--gdb-wait" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05thread:1;");
    auto hex = [](std::string_view text) {
        std::string out;
        spawn::kernel::gdb::append_hex(
            out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        return out;
    };
    // A pipe nobody reads must not hold the kernel thread in the write.
    std::string fifo = testing::TempDir() + "gdb_monitor_fifo_" + std::to_string(getpid());
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string command, output;
    } cases[] = {
        { "processes", "held      /tests/gdb_probe\n" },
        { "windows", "no windows\n" },
        { "screenshot", "usage: monitor screenshot PATH\n" },
        { std::string("screenshot /no/such/folder/x.png"), "cannot write /no/such/folder/x.png" },
        { std::string("screenshot a\0b", 14), "usage" },
        { "screenshot " + std::string(1900, 'x'), "cannot write xxx" },
        { "screenshot " + fifo, "cannot write " + fifo },
        { "screenshot /dev/null", "cannot write /dev/null: not a regular file" },
        { "nonsense", "unknown monitor command" },
    };
    for (auto& c : cases) {
        std::string said;
        client.send_raw(spawn::kernel::gdb::frame("qRcmd," + hex(c.command)));
        for (std::string reply = client.reply(); reply.starts_with("O") && reply != "OK";
             reply = client.reply()) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(spawn::kernel::gdb::parse_hex_bytes(reply.substr(1), bytes)) << reply;
            said.append(bytes.begin(), bytes.end());
        }
        EXPECT_NE(said.find(c.output), std::string::npos)
            << c.command.substr(0, 80) << " said " << said.substr(0, 200);
    }
    unlink(fifo.c_str());
    EXPECT_EQ(client.ask("c"), "W08");
    EXPECT_EQ(host.finish().status, 8);
}

TEST_P(GdbStub, AGuestWaitingInACallIsInterruptedThereAndAFaultIsReported)
{
    // The probe waits 1.5 s in select, and faults after.
    Started host(host_command({ "--gdb-wait" }, { "fault" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05thread:1;");
    client.send_raw("$c#63");
    EXPECT_EQ(client.reply(200ms), "<none>") << "it waits";
    client.send_raw("\x03");
    EXPECT_EQ(client.reply(), "T02thread:1;");
    // Stopped in its call: the registers are read, not written (the call's
    // answer would overwrite them).
    std::string registers = client.ask("g");
    EXPECT_EQ(registers.size(), 2u * 308);
    EXPECT_EQ(client.ask("P0=00000000"), "E01");
    EXPECT_EQ(client.ask("c"), "T0bthread:1;"); // SIGSEGV, once the wait is over
    EXPECT_EQ(client.ask("C0b"), "X0b"); // passed on: the host ends it
    EXPECT_EQ(host.finish().status, 139);
}

TEST_P(GdbStub, AForkChildRunsFreeOfItsParentsBreakpoints)
{
    Started host(host_command({ "--gdb-wait" }, { "fork" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05thread:1;");
    EXPECT_EQ(client.ask("Z0," + hex_address(probe_sum_address()) + ",1"), "OK");
    // The child's call would trap (and end it) if it kept the int3: the one
    // stop is the parent's, after the child ended with 12.
    EXPECT_EQ(client.ask("c"), "T05swbreak:;thread:1;");
    EXPECT_EQ(client.ask("c"), "W0e");
    EXPECT_EQ(host.finish().status, 14);
}

TEST_P(GdbStub, AChosenChildIsHeldAtItsFirstInstruction)
{
    Started host(host_command({ "--gdb-pid", "2", "--gdb-wait" }, { "fork" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05thread:2;");
    EXPECT_EQ(client.ask("Z0," + hex_address(probe_sum_address()) + ",1"), "OK");
    EXPECT_EQ(client.ask("c"), "T05swbreak:;thread:2;");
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
    EXPECT_EQ(client.ask("?"), "T05thread:1;");
    EXPECT_EQ(client.ask("Z0," + hex_address(probe_sum_address()) + ",1"), "OK");
    EXPECT_EQ(client.ask("c"), "T05swbreak:;thread:1;");
    EXPECT_EQ(client.ask("D"), "OK");
    // Still connected, the client is told nothing more: the guest ends on its own.
    Finished guest = host.finish();
    EXPECT_EQ(guest.status, 8);
    EXPECT_NE(guest.out.find("sum=42"), std::string::npos);
}

TEST_P(GdbStub, AWatchpointLeftOnARunningGuestIsGoneAfterTheDetach)
{
    // Detached while it runs in its own code, where the debug registers
    // cannot be written: the watch must not fire later and end it.
    for (std::string detach : { "D;1", "" }) {
        Started host(host_command({ "--gdb-wait" }, { "later" }));
        RawClient client(start_debugged(host));
        ASSERT_TRUE(client.connected);
        EXPECT_EQ(client.ask("?"), "T05thread:1;");
        uint32_t watched = probe_function_address("probe_calls");
        EXPECT_EQ(client.ask("Z2," + hex_address(watched) + ",4"), "OK");
        client.send_raw("$c#63");
        EXPECT_EQ(client.reply(100ms), "<none>") << "still spinning";
        if (detach.empty())
            client.close(); // the debugger goes away instead
        else
            EXPECT_EQ(client.ask(detach), "OK");
        Finished guest = host.finish();
        EXPECT_EQ(guest.status, 8) << (detach.empty() ? "gone" : detach) << guest.err;
        EXPECT_NE(guest.out.find("sum=42"), std::string::npos) << guest.err;
    }
}

TEST_P(GdbStub, AnInterruptStopsABusyGuestAndKillEndsIt)
{
    Started host(host_command({}, { "spin" }));
    RawClient client(start_debugged(host));
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.ask("?"), "T05thread:1;"); // connecting stopped it
    client.send_raw("$c#63");
    EXPECT_EQ(client.reply(300ms), "<none>") << "still running";
    client.send_raw("\x03");
    EXPECT_EQ(client.reply(), "T02thread:1;");
    // Stepped a few times, it is still in its loop.
    for (int step = 0; step < 3; ++step)
        EXPECT_EQ(client.ask("s"), "T05thread:1;");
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

// Scripted gdb sessions on the whole system, in extended mode: the probe
// run one way, gdb's commands, what gdb says (patterns, in order; what the
// stub's monitor says comes on gdb's standard error), and the status the
// host ends with.
struct SystemSession {
    const char* name;
    std::vector<std::string> probe_arguments;
    bool wait_for_ready; // connect once the probe said "ready", not at its start
    std::vector<std::string> commands;
    std::vector<std::string> said;
    std::vector<std::string> monitor_said;
    int host_status;
};

const SystemSession system_sessions[] = {
    { "AWatchpointStopsAtEveryWrite", {}, false,
        { "watch probe_calls", "continue", "continue", "delete", "continue" },
        { "Hardware watchpoint 1: probe_calls", "Old value = 0", "New value = 1",
            "probe_sum \\(count=6\\)", "Old value = 1", "New value = 2", "probe_sum \\(count=1\\)",
            "exited with code 010" },
        {}, 8 },
    { "AttachingAProcessWaitingInACallShowsTheCall", { "family" }, true,
        { "info inferiors", "monitor processes", "add-inferior", "inferior 2", "attach 2", "bt",
            "x/i $pc", "kill", "inferior 1", "detach" },
        { "\\* 1 +process 1 ", "#1 +select \\(", "in wait_in_select \\(milliseconds=60000\\)",
            "int +\\$0x80", "Inferior 2 \\(process 2\\) killed",
            "Inferior 1 \\(process 1\\) detached" },
        { "\n1 +0 +waiting \\(waitpid\\) +held +/tests/gdb_probe",
            "\n2 +1 +waiting \\(select\\) +no +/tests/gdb_probe" },
        20 },
    { "AForkIsFollowedIntoTheChild", { "fork" }, false,
        { "set follow-fork-mode child", "break probe_sum", "continue", "continue" },
        { "Attaching after .* fork to child", "Detaching after fork from parent process 1",
            "probe_sum \\(count=3\\)", "Inferior 2 \\(process 2\\) exited with code 014" },
        {}, 14 },
    { "AForkFollowedInTheParentLetsTheChildGo", { "fork" }, false,
        { "break probe_sum", "continue", "continue" },
        { "Detaching after fork from child process 2", "probe_sum \\(count=1\\)",
            "exited with code 016" },
        {}, 14 },
    { "AForkKeptOnBothSidesDebugsBoth", { "fork" }, false,
        { "set detach-on-fork off", "set schedule-multiple on", "break probe_sum", "continue",
            "info inferiors", "continue", "inferior 1", "continue", "continue" },
        { "New inferior 2 \\(process 2\\)", "probe_sum \\(count=3\\)", "\\* 2 +process 2 ",
            "Inferior 2 \\(process 2\\) exited with code 014", "probe_sum \\(count=1\\)",
            "Inferior 1 \\(process 1\\) exited with code 016" },
        {}, 14 },
    { "AnExecLoadsTheNewProgram", { "exec" }, false,
        { "break probe_sum", "continue", "info inferiors", "delete", "continue" },
        { "process 1 is executing new program: .*/tests/gdb_probe",
            "Breakpoint 1, probe_sum \\(count=6\\)", "\\* 1 +process 1 .*/tests/gdb_probe",
            "exited with code 010" },
        {}, 8 },
    { "MonitorCommandsShowTheSystem", {}, false,
        { "monitor help", "monitor processes", "monitor windows", "monitor screenshot {screenshot}",
            "continue" },
        { "exited with code 010" },
        { "monitor screenshot PATH", "\n1 +0 +\\S+ +held +/tests/gdb_probe", "no windows",
            "wrote .*\\.png \\([0-9]+x[0-9]+\\)" },
        8 },
};

class GdbSystemSession
    : public testing::TestWithParam<std::tuple<const char*, const SystemSession*>> { };

std::string session_name(const testing::TestParamInfo<GdbSystemSession::ParamType>& info)
{
    std::string mode = std::get<0>(info.param) + 7; // past "--trap="
    return std::string(std::get<1>(info.param)->name) + "_" + mode;
}

INSTANTIATE_TEST_SUITE_P(Sessions, GdbSystemSession,
    testing::Combine(
        testing::Values("--trap=ptrace", "--trap=seccomp", "--trap=patch"), testing::ValuesIn([] {
            std::vector<const SystemSession*> all;
            for (auto& session : system_sessions)
                all.push_back(&session);
            return all;
        }())),
    session_name);

TEST_P(GdbSystemSession, SaysWhatTheSystemDid)
{
    auto [mode, session] = GetParam();
    std::vector<std::string> command
        = { SPAWNHOST_PATH, "--root", SPAWN_ROOT_DIR, "--display=headless", mode, "--gdb", "0" };
    if (!session->wait_for_ready)
        command.push_back("--gdb-wait");
    command.push_back(probe);
    command.insert(command.end(), session->probe_arguments.begin(), session->probe_arguments.end());
    Started host(command);
    std::string port = start_debugged(host);
    ASSERT_FALSE(port.empty());
    if (session->wait_for_ready)
        ASSERT_TRUE(host.wait_in_out(
            [](const std::string& out) { return out.find("ready\n") != std::string::npos; }));
    std::string screenshot = testing::TempDir() + "gdb_monitor_" + std::to_string(getpid()) + "_"
        + (mode + 7) + ".png";
    std::vector<std::string> gdb = { "gdb", "-batch", "-nx", "-ex", "set confirm off", "-ex",
        std::string("set sysroot ") + SPAWN_ROOT_DIR, "-ex",
        "target extended-remote 127.0.0.1:" + port };
    for (std::string line : session->commands) {
        if (auto at = line.find("{screenshot}"); at != std::string::npos)
            line.replace(at, 12, screenshot);
        gdb.insert(gdb.end(), { "-ex", line });
    }
    gdb.push_back(std::string(SPAWN_ROOT_DIR) + probe);
    Started client(gdb);
    Finished said = client.finish();
    Finished guest = host.finish();
    SCOPED_TRACE("gdb said:\n" + said.out + said.err + "\nthe host said:\n" + guest.err);
    for (auto [text, patterns] :
        { std::pair(said.out, &session->said), std::pair(said.err, &session->monitor_said) }) {
        for (auto& pattern : *patterns) {
            std::smatch match;
            ASSERT_TRUE(std::regex_search(text, match, std::regex(pattern)))
                << "not said: " << pattern;
            text = match.suffix();
        }
    }
    EXPECT_EQ(guest.status, session->host_status);
    if (std::string(session->name) == "MonitorCommandsShowTheSystem") {
        int fd = open(screenshot.c_str(), O_RDONLY | O_CLOEXEC);
        char signature[8] {};
        EXPECT_EQ(read(fd, signature, sizeof signature), 8);
        EXPECT_EQ(std::string(signature + 1, 3), "PNG");
        close(fd);
        unlink(screenshot.c_str());
    }
}

} // namespace
