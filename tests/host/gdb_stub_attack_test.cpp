// The debugger stub against a hostile peer on its real socket, beyond what
// the packet fuzzer reaches: huge and endless packets, bad checksums, writes
// out of range, vCont oddities, floods read by nobody, connections cut
// mid-packet, a second debugger, more breakpoints than the table holds.
// One host runs every attack in turn on a child it debugs while the parent
// goes on; after each, the host must still answer the automation socket,
// hold no more descriptors or memory than bounds allow, let the parent run,
// serve a well-behaved debugger, and let the target run once it is gone.

#include "ProcessUsage.h"
#include "gdb_test_support.h"
#include "kernel/trap/HostArea.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/un.h>
#include <thread>

namespace {

using namespace gdb_test;
using nlohmann::json;
using spawn::kernel::gdb::frame;
using test::open_descriptors;
using test::resident_kib;
using Clock = std::chrono::steady_clock;

// One request on the automation socket: the reply, or null when none came
// within the bound.
json automation_request(const std::string& path, const json& request)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    json reply;
    std::string text, line = request.dump() + "\n";
    auto deadline = Clock::now() + 20s;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && write(fd, line.data(), line.size()) == ssize_t(line.size())) {
        while (reply.is_null() && read_some(fd, text, deadline))
            for (size_t newline; (newline = text.find('\n')) != std::string::npos;) {
                json parsed = json::parse(text.substr(0, newline), nullptr, false);
                text.erase(0, newline + 1);
                if (parsed.is_object() && parsed.contains("return"))
                    reply = parsed["return"];
            }
    }
    close(fd);
    return reply;
}

// Where the host area of the host's guests lies: its read-only part is an
// anonymous mapping of exactly its size, after the one writable page.
uint32_t host_area_of_guests(pid_t host)
{
    DIR* all = opendir("/proc");
    uint32_t found = 0;
    while (dirent* entry = all ? readdir(all) : nullptr) {
        std::string pid = entry->d_name;
        if (found || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::getline(stat, line);
        auto after_name = line.rfind(')');
        if (after_name == std::string::npos)
            continue;
        std::istringstream fields(line.substr(after_name + 2));
        char state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent != host)
            continue;
        std::ifstream maps("/proc/" + pid + "/maps");
        while (std::getline(maps, line)) {
            unsigned long start = 0, end = 0;
            char permissions[5] = {};
            unsigned long offset = 0;
            char device[16] = {};
            unsigned long inode = 1;
            if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %15s %lu", &start, &end, permissions,
                    &offset, device, &inode)
                    == 6
                && inode == 0 && std::string(permissions) == "r--p"
                && end - start == spawn::kernel::HostArea::input_size) {
                found = uint32_t(start - spawn::kernel::HostArea::output_size);
                break;
            }
        }
    }
    if (all)
        closedir(all);
    return found;
}

// The last N of the whole lines "WHO ticks N" in `out` (the last line may
// still be coming).
unsigned last_tick(const std::string& out, const std::string& who)
{
    std::string mark = who + " ticks ";
    for (auto at = out.rfind(mark); at != std::string::npos;
         at = at ? out.rfind(mark, at - 1) : std::string::npos) {
        auto digits = at + mark.size();
        auto end = out.find('\n', digits);
        if (end != std::string::npos && end > digits
            && out.find_first_not_of("0123456789", digits) == end)
            return unsigned(std::stoul(out.substr(digits, end - digits)));
    }
    return 0;
}

// What every attack knows of its target.
struct Target {
    std::string port;
    uint32_t code = 0; // a function the target runs all the time
    uint32_t unused_code = 0; // one it never runs, with 1.5 KiB of code after it
    uint32_t host_area = 0;
};

struct Attack {
    const char* name;
    std::function<void(const Target&)> run;
};

std::string hex(uint32_t value)
{
    return hex_address(value);
}

const Attack attacks[] = {
    { "a packet that never ends, then one of 8 MiB",
        [](const Target& target) {
            RawClient client(target.port);
            ASSERT_TRUE(client.connected);
            // Its checksum cannot be right: 8 Mi bytes of one value sum to 0.
            client.send_raw("$" + std::string(8 << 20, 'g') + "#01");
            client.send_raw(frame(std::string(8 << 20, 'q')));
            EXPECT_EQ(client.reply(), "E01");
            EXPECT_EQ(client.refusals, 1u);
            EXPECT_EQ(client.ask("qC"), "QC2");
        } },
    { "bad checksums and noise, unread",
        [](const Target& target) {
            RawClient client(target.port);
            ASSERT_TRUE(client.connected);
            std::string bad;
            for (int i = 0; i < 20000; ++i)
                bad += "$g#00garbage\x7f+-}";
            client.send_raw(bad);
            EXPECT_EQ(client.ask("qC"), "QC2");
            EXPECT_EQ(client.refusals, 20000u);
        } },
    { "writes out of range and escapes cut short",
        [](const Target& target) {
            RawClient client(target.port);
            ASSERT_TRUE(client.connected);
            ASSERT_EQ(client.ask("?").substr(0, 1), "T") << "held";
            ASSERT_NE(target.host_area, 0u);
            std::string area = hex(target.host_area);
            std::string area_end = hex(target.host_area + spawn::kernel::HostArea::size - 2);
            std::string code = hex(target.code);
            const std::pair<std::string, std::string> cases[] = {
                // The host area's first page is writable to the guest, never
                // to the debugger; the rest is read-only to both.
                { "X" + area + ",4:abcd", "E01" }, { "M" + area + ",4:00000000", "E01" },
                { "M" + area_end + ",4:00000000", "E01" }, // across its end
                { "Z0," + area + ",1", "E01" },
                { "Z0," + hex(target.host_area + 4096) + ",1", "E01" },
                { "X" + code + ",1:\xcc", "E01" }, // code keeps its protection
                { "Mffffffff,2:0000", "E01" }, // past 4 GiB
                { "Xfffffffe,4:abcd", "E01" },
                { "X" + code + ",2:a}", "E01" }, // an escape cut short
                { "X" + code + ",1:}", "E01" },
                { "X" + code + ",801:" + std::string(0x801, 'a'), "E01" }, // longer than allowed
                { "M0,400:" + std::string(0x800, '0'), "E01" }, // nothing mapped there
                { "M3ff00000,1:cc", "E01" }, // where patch mode's stub would be
                { "X0,0:", "OK" }, // gdb's probe for X: nothing to write
            };
            for (const auto& [packet, reply] : cases)
                EXPECT_EQ(client.ask(packet), reply) << packet.substr(0, 40);
            // The code reads as it was.
            std::string before = client.ask("m" + code + ",4");
            EXPECT_EQ(before.size(), 8u);
            EXPECT_EQ(client.ask("m" + code + ",4"), before);
        } },
    { "vCont oddities and an interrupt flood",
        [](const Target& target) {
            RawClient client(target.port);
            ASSERT_TRUE(client.connected);
            ASSERT_EQ(client.ask("?").substr(0, 1), "T") << "held";
            for (const char* refused :
                { "vCont", "vCont;", "vCont;x", "vCont;t", "vCont;r1000,2000", "vCont;C",
                    "vCont;Cgg", "vCont;C123", "vCont;S", "vContX", "vCont;:1",
                    "vCont;s:ffffffff;c", "vCont;c:1" }) // no such pid; one not debugged
                EXPECT_EQ(client.ask(refused), "E01") << refused;
            EXPECT_EQ(client.ask("vCont?"), "vCont;c;C;s;S");
            std::string many_actions = "vCont;s";
            while (many_actions.size() < 4000)
                many_actions += ";c:1"; // the first action that names pid 2 is the step
            for (const std::string& step :
                { std::string("vCont;s:2;c"), std::string("vCont;S00:p2.2"), many_actions })
                EXPECT_EQ(client.ask(step), "T05thread:2;") << step.substr(0, 40);
            for (const char* run : { "vCont;c:2;s", "vCont;C00" }) {
                client.send_raw(frame(run));
                EXPECT_EQ(client.reply(100ms), "<none>") << run << " runs";
                client.send_raw(std::string(50000, '\x03'));
                EXPECT_EQ(client.reply(), "T02thread:2;") << run;
                // One stop, one reply: nothing else is waiting.
                EXPECT_EQ(client.ask("qC"), "QC2") << run;
            }
        } },
    { "a flood of packets nobody reads",
        [](const Target& target) {
            RawClient client(target.port);
            ASSERT_TRUE(client.connected);
            std::string packets;
            for (int i = 0; i < 256; ++i)
                packets += frame("m" + hex(target.code) + ",800");
            // Each asks for 4 KiB of reply; the host drops the client once
            // more than it allows waits unread.
            auto deadline = Clock::now() + 20s;
            size_t sent = 0;
            for (int stalled = 0; stalled < 50 && Clock::now() < deadline;) {
                size_t now
                    = client.send_some(std::string_view(packets).substr(sent % packets.size()));
                sent += now;
                if (!now) {
                    ++stalled;
                    std::this_thread::sleep_for(20ms);
                }
            }
            EXPECT_TRUE(client.closed_by_host());
        } },
    { "connections cut mid-packet",
        [](const Target& target) {
            for (const std::string& cut : { "$m" + hex(target.code), std::string("$"),
                     std::string("$g#6"), std::string("$?#3f"), std::string("$c#63"),
                     std::string("\x03"), frame("Z0," + hex(target.code) + ",1"),
                     frame("X" + hex(target.code) + ",4:ab") }) {
                RawClient client(target.port);
                ASSERT_TRUE(client.connected);
                client.send_raw(cut);
            }
        } },
    { "a second debugger while one is attached",
        [](const Target& target) {
            RawClient first(target.port);
            ASSERT_TRUE(first.connected);
            ASSERT_EQ(first.ask("?").substr(0, 1), "T") << "held";
            for (int i = 0; i < 20; ++i) {
                RawClient second(target.port);
                if (second.connected) {
                    second.send_raw(frame("k"));
                    EXPECT_TRUE(second.closed_by_host(5s)) << "second client " << i;
                }
            }
            EXPECT_EQ(first.ask("g").size(), 2u * 308);
            EXPECT_EQ(first.ask("qC"), "QC2");
        } },
    { "a debugger that leaves and comes back at once",
        [](const Target& target) {
            // Its last connection is over, though its last packet and its
            // end may still wait unread: it is not a second debugger.
            for (int i = 0; i < 200; ++i) {
                {
                    RawClient leaving(target.port);
                    ASSERT_TRUE(leaving.connected);
                    leaving.send_raw(frame("qC"));
                }
                RawClient back(target.port);
                ASSERT_TRUE(back.connected);
                ASSERT_EQ(back.ask("qC"), "QC2") << "connection " << i;
            }
        } },
    { "connecting and leaving without end",
        [](const Target& target) {
            for (int i = 0; i < 300; ++i) {
                RawClient client(target.port);
                if (client.connected)
                    client.send_some(frame("?") + frame("g") + "\x03");
            }
        } },
    { "more breakpoints than the table holds, then gone",
        [](const Target& target) {
            RawClient client(target.port);
            ASSERT_TRUE(client.connected);
            ASSERT_EQ(client.ask("?").substr(0, 1), "T") << "held";
            // One where the target goes all the time, the rest over code it
            // never runs (every byte: a debugger may plant them anywhere).
            std::string untouched = "m" + hex(target.unused_code) + ",600";
            std::string before = client.ask(untouched);
            ASSERT_EQ(before.size(), 2u * 0x600);
            EXPECT_EQ(client.ask("Z0," + hex(target.code) + ",1"), "OK");
            int planted = 1, refused = 0;
            for (uint32_t i = 0; i < 0x600; ++i) {
                std::string reply = client.ask("Z0," + hex(target.unused_code + i) + ",1");
                planted += reply == "OK";
                refused += reply == "E01";
            }
            EXPECT_EQ(planted, 1024);
            EXPECT_EQ(refused, 0x600 + 1 - 1024);
            EXPECT_EQ(client.ask(untouched), before) << "the client sees the program's bytes";
            EXPECT_EQ(client.ask("c"), "T05swbreak:;thread:2;");
            client.close();
            // Leaving took every one of them out.
            RawClient next(target.port);
            ASSERT_TRUE(next.connected);
            EXPECT_EQ(next.ask("?").substr(0, 1), "T");
            EXPECT_EQ(next.ask(untouched), before);
            EXPECT_EQ(next.ask("Z0," + hex(target.unused_code) + ",1"), "OK") << "room again";
        } },
};

class GdbStubAttack : public testing::TestWithParam<const char*> { };
INSTANTIATE_TEST_SUITE_P(
    TrapModes, GdbStubAttack, testing::Values("--trap=ptrace", "--trap=seccomp", "--trap=patch"));

} // namespace

TEST_P(GdbStubAttack, HostilePeersNeitherStallTheHostNorOutstayTheirWelcome)
{
    char folder[] = "/tmp/spawn-gdb-attack-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string automation = std::string(folder) + "/automation.sock";
    // The child is debugged; the parent is the other guest that must go on.
    Started host({ SPAWNHOST_PATH, "--root", SPAWN_ROOT_DIR, "--display=headless", GetParam(),
        "--gdb", "0", "--gdb-pid", "2", "--automation", automation, probe, "ticks" });
    Target target;
    target.port = start_debugged(host);
    ASSERT_FALSE(target.port.empty());
    target.code = probe_function_address("_Z14wait_in_selecti");
    target.unused_code = probe_function_address("dbgprintf");
    ASSERT_TRUE(
        host.wait_in_out([](const std::string& out) { return last_tick(out, "child") > 0; }));
    target.host_area = host_area_of_guests(host.pid());
    int descriptors = open_descriptors(host.pid());
    long memory = resident_kib(host.pid());

    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        attack.run(target);
        // The host answers, within its bounds.
        json processes = automation_request(automation, { { "execute", "list-processes" } });
        EXPECT_EQ(processes.size(), 2u) << processes;
        auto deadline = Clock::now() + 10s;
        while (open_descriptors(host.pid()) > descriptors && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_LE(open_descriptors(host.pid()), descriptors);
        EXPECT_LT(resident_kib(host.pid()) - memory, 32 * 1024) << "KiB more than at the start";
        // The other guest went on; the next debugger is served.
        unsigned parent = last_tick(host.out_now(), "parent");
        EXPECT_TRUE(host.wait_in_out(
            [&](const std::string& out) { return last_tick(out, "parent") > parent + 2; }));
        {
            RawClient debugger(target.port);
            ASSERT_TRUE(debugger.connected);
            EXPECT_EQ(debugger.ask("?").substr(0, 1), "T");
            EXPECT_EQ(debugger.ask("g").size(), 2u * 308);
        }
        // Once it has gone, the target runs on.
        unsigned child = last_tick(host.out_now(), "child");
        EXPECT_TRUE(host.wait_in_out(
            [&](const std::string& out) { return last_tick(out, "child") > child + 2; }));
    }
    EXPECT_FALSE(automation_request(automation, { { "execute", "quit" } }).is_null());
    Finished ended = host.finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err.find("spawnhost:", ended.err.find('\n') + 1), std::string::npos)
        << ended.err;
    std::filesystem::remove_all(folder);
}
