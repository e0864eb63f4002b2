// Hostile automation clients against a booted system, on its real socket:
// clients that subscribe and never read, that pipeline requests and never
// read the replies, that come by the hundred, that leave while their command
// waits, that send garbage. Each attack must leave the host answering a
// well-behaved client, its descriptors and memory bounded, the guests
// running, and the attacker refused or dropped as designed.

#include "SystemUnderTest.h"

#include "ProcessUsage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using e2e::SystemUnderTest;
using nlohmann::json;
using test::open_descriptors;
using test::resident_kib;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A connection that does only what the test tells it, nothing more: it
// reads only when asked to.
class RawClient {
public:
    explicit RawClient(const std::string& path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // Non-blocking, so a full backlog cannot hang the test: it retries.
        auto deadline = Clock::now() + 10s;
        while (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EAGAIN || Clock::now() > deadline) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    // Sends nothing more, but still reads.
    void half_close() { shutdown(m_fd, SHUT_WR); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Sends all of `bytes`, waiting for room up to `within`.
    bool send(std::string_view bytes, std::chrono::milliseconds within = 10s)
    {
        auto deadline = Clock::now() + within;
        while (!bytes.empty()) {
            ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(size_t(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (Clock::now() > deadline)
                return false;
            pollfd out { m_fd, POLLOUT, 0 };
            poll(&out, 1, 10);
        }
        return true;
    }
    // Sends as much as the connection takes now; how much that was.
    size_t send_what_fits(std::string_view bytes)
    {
        ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return n > 0 ? size_t(n) : 0;
    }
    bool request(const json& request) { return send(request.dump() + "\n"); }

    // The next line without its newline; nothing at the end of the
    // connection or when none came within `within`.
    std::optional<std::string> line(std::chrono::milliseconds within = 20s)
    {
        auto deadline = Clock::now() + within;
        for (;;) {
            if (auto newline = m_pending.find('\n'); newline != std::string::npos) {
                std::string line = m_pending.substr(0, newline);
                m_pending.erase(0, newline + 1);
                return line;
            }
            if (!read_some(deadline))
                return std::nullopt;
        }
    }
    // The next reply (not an event, not the greeting), parsed.
    json reply(std::chrono::milliseconds within = 20s)
    {
        while (auto text = line(within)) {
            json parsed = json::parse(*text, nullptr, false);
            if (parsed.is_object() && (parsed.contains("return") || parsed.contains("error")))
                return parsed;
        }
        return nullptr;
    }
    // Reads and throws away everything until the host closes the
    // connection: true if it did within `within`.
    bool closed_by_host(std::chrono::milliseconds within = 20s)
    {
        auto deadline = Clock::now() + within;
        while (read_some(deadline))
            m_pending.clear();
        return m_at_end;
    }

private:
    bool read_some(Clock::time_point deadline)
    {
        for (;;) {
            char buffer[65536];
            ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                m_pending.append(buffer, size_t(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                m_at_end = true;
                return false;
            }
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd in { m_fd, POLLIN, 0 };
            if (left.count() <= 0 || poll(&in, 1, int(left.count())) <= 0)
                return false;
        }
    }

    int m_fd = -1;
    std::string m_pending;
    bool m_at_end = false;
};

// A client that is served: it is greeted, and its request is answered.
bool served(const std::string& path)
{
    RawClient client(path);
    auto greeting = client.line();
    if (!greeting || !json::parse(*greeting, nullptr, false).contains("greeting"))
        return false;
    client.request({ { "execute", "list-windows" } });
    return client.reply().contains("return");
}

// Served again within `within`: places held by clients gone are given back.
bool served_again(const std::string& path, std::chrono::milliseconds within)
{
    auto deadline = Clock::now() + within;
    while (!served(path))
        if (Clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(100ms);
    return true;
}

// Waits (bounded) until the host's descriptors are back to at most `limit`.
bool descriptors_fall_to(pid_t pid, int limit)
{
    auto deadline = Clock::now() + 10s;
    while (open_descriptors(pid) > limit)
        if (Clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(50ms);
    return true;
}

// The lines the guests printed starting with `prefix`, waited for (bounded).
bool output_shows(SystemUnderTest& system, const std::string& line)
{
    auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        for (const auto& seen : system.new_output_lines(line))
            if (seen == line)
                return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The clients a system serves at once, less the test's own connection.
constexpr int kOtherClients = 7;
// The event_churn guest's control window: a click there starts it.
constexpr int kControlX = 100, kControlY = 70;

} // namespace

TEST(HostileClients, ClientsThatNeverReadHoldUpNeitherTheGuestsNorOtherClients)
{
    SystemUnderTest system({ "/tests/event_churn", "windows", "12000" });
    pid_t host = system.host_pid();
    int descriptors = open_descriptors(host);
    long memory = resident_kib(host);

    // Six subscribe to every event and never read again; one pipelines
    // requests and never reads a reply. Together with the test's own
    // connection they take every place there is.
    std::vector<std::unique_ptr<RawClient>> attackers;
    for (int i = 0; i < kOtherClients - 1; ++i) {
        auto& subscriber
            = attackers.emplace_back(std::make_unique<RawClient>(system.socket_path()));
        ASSERT_TRUE(subscriber->connected());
        ASSERT_TRUE(subscriber->request({ { "execute", "subscribe" } }));
        ASSERT_TRUE(subscriber->reply().contains("return"));
    }
    auto& pipeliner = attackers.emplace_back(std::make_unique<RawClient>(system.socket_path()));
    ASSERT_TRUE(pipeliner->connected());
    std::string requests;
    for (int i = 0; i < 4096; ++i)
        requests += R"({"execute":"list-processes","id":)" + std::to_string(i) + "}\n";
    // Until the host stops taking them: its replies fill the connection.
    size_t sent = 0;
    for (int idle_rounds = 0; idle_rounds < 20 && sent < 64 * requests.size();) {
        size_t now
            = pipeliner->send_what_fits(std::string_view(requests).substr(sent % requests.size()));
        sent += now;
        if (now == 0) {
            ++idle_rounds;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The guest makes 60000 events, far more than any of them can hold.
    system.click(kControlX, kControlY);
    EXPECT_TRUE(output_shows(system, "churned 12000"));
    system.wait_idle();
    EXPECT_EQ(system.execute("list-windows").size(), 1u);

    // Bounded while they sit there: a connection and an event queue each.
    EXPECT_LE(open_descriptors(host), descriptors + 2 * kOtherClients + 4);
    // Their queues hold a few MiB at most; 60000 events kept for them would
    // be twice this bound.
    EXPECT_LT(resident_kib(host) - memory, 16 * 1024) << "KiB more than at the start";
    // A client past the cap is told why, and let go.
    RawClient extra(system.socket_path());
    ASSERT_TRUE(extra.connected());
    auto refusal = extra.line();
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("too many clients"), std::string::npos) << *refusal;
    EXPECT_TRUE(extra.closed_by_host());

    // Gone, they give their places and descriptors back.
    attackers.clear();
    EXPECT_TRUE(served_again(system.socket_path(), 10s));
    EXPECT_TRUE(descriptors_fall_to(host, descriptors + 1));
    EXPECT_EQ(system.quit(0), 0);
}

TEST(HostileClients, HundredsOfClientsAtOnceAreCappedAndTurnedAwayByName)
{
    SystemUnderTest system({ "/tests/event_churn", "windows", "10" });
    pid_t host = system.host_pid();
    int descriptors = open_descriptors(host);
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 300; ++i) {
        crowd.push_back(std::make_unique<RawClient>(system.socket_path()));
        ASSERT_TRUE(crowd.back()->connected()) << "client " << i;
    }
    int greeted = 0, refused = 0;
    for (auto& client : crowd) {
        auto first = client->line();
        ASSERT_TRUE(first);
        if (json::parse(*first, nullptr, false).contains("greeting")) {
            ++greeted;
        } else {
            EXPECT_NE(first->find("too many clients"), std::string::npos) << *first;
            EXPECT_TRUE(client->closed_by_host());
            ++refused;
        }
    }
    EXPECT_EQ(greeted, kOtherClients);
    EXPECT_EQ(refused, 300 - kOtherClients);
    // Every one of them is still open on this side: the host holds only
    // those it serves.
    EXPECT_LE(open_descriptors(host), descriptors + kOtherClients + 4);
    EXPECT_EQ(system.execute("list-windows").size(), 1u);
    // The guest goes on.
    system.click(kControlX, kControlY);
    EXPECT_TRUE(output_shows(system, "churned 10"));
    crowd.clear();
    EXPECT_TRUE(served_again(system.socket_path(), 10s));
    EXPECT_TRUE(descriptors_fall_to(host, descriptors + 1));
    EXPECT_EQ(system.quit(0), 0);
}

TEST(HostileClients, ClientsThatLeaveWhileTheirCommandWaitsGiveTheirPlacesBack)
{
    // A guest spins for ever: the system never becomes idle again, so every
    // wait-idle waits as long as it was told to.
    SystemUnderTest system({ "/tests/event_churn", "spin" });
    pid_t host = system.host_pid();
    int descriptors = open_descriptors(host);
    system.click(kControlX, kControlY);
    ASSERT_TRUE(output_shows(system, "spinning"));
    struct Leaving {
        const char* how;
        json request;
    } const leaving[] = {
        { "waiting for idle as long as a request may",
            { { "execute", "wait-idle" }, { "arguments", { { "timeout_ms", 2147483647 } } } } },
        { "marking (waits for idle first)",
            { { "execute", "mark" },
                { "arguments", { { "name", "m" }, { "timeout_ms", 2147483647 } } } } },
    };
    for (const auto& c : leaving) {
        SCOPED_TRACE(c.how);
        for (int i = 0; i < kOtherClients; ++i) {
            RawClient client(system.socket_path());
            ASSERT_TRUE(client.line()) << "greeting";
            ASSERT_TRUE(client.request(c.request));
        } // and gone
        // The host noticed they left, though their waits go on for weeks.
        EXPECT_TRUE(served_again(system.socket_path(), 10s));
        EXPECT_TRUE(descriptors_fall_to(host, descriptors + 1));
        EXPECT_EQ(system.execute("list-windows").size(), 1u);
    }
    // One that only stops sending is still told when its wait is over.
    RawClient patient(system.socket_path());
    patient.request({ { "execute", "wait-idle" }, { "arguments", { { "timeout_ms", 500 } } } });
    patient.half_close();
    EXPECT_EQ(patient.reply()["error"]["class"], "Timeout");
    // The guests went on all along: the spinner and its parent.
    json processes = system.execute("list-processes");
    EXPECT_EQ(processes.size(), 2u) << processes;
    EXPECT_EQ(system.quit(0), 0);
}

TEST(HostileClients, GarbageOnTheSocketGetsOneReplyLineEachAndEndsNothing)
{
    SystemUnderTest system({ "/tests/event_churn", "windows", "10" });
    RawClient client(system.socket_path());
    ASSERT_TRUE(client.line()) << "greeting";
    struct Garbage {
        std::string line;
        const char* error_class;
    } const cases[] = {
        { "\xff\xfe{\"execute\"", "ParseError" },
        { std::string("{\"execute\":\"list-windows\"\0}", 27), "ParseError" },
        { "{\"execute\":\"\xc3\x28\"}", "ParseError" }, // not UTF-8
        { "[]", "InvalidRequest" },
        { "{\"execute\":7}", "InvalidRequest" },
        { "{\"execute\":\"click\",\"arguments\":[1,2]}", "InvalidRequest" },
        { "{\"execute\":\"click\",\"arguments\":{\"x\":1e400,\"y\":1}}", "ParseError" },
        { "{\"execute\":\"click\",\"arguments\":{\"x\":99999999999999999999999,\"y\":1}}",
            "InvalidArgument" },
        { "{\"execute\":\"click\",\"arguments\":{\"x\":-9223372036854775808,\"y\":1}}",
            "InvalidArgument" },
        { "{\"execute\":\"screenshot\",\"arguments\":{\"path\":7}}", "InvalidArgument" },
        { "{\"execute\":\"screenshot\",\"arguments\":{\"path\":\"/x\",\"pointer\":\"yes\"}}",
            "InvalidArgument" },
        { "{\"execute\":\"key\",\"arguments\":{\"keys\":[\"ctrl+\"]}}", "InvalidArgument" },
        { "{\"execute\":\"key\",\"arguments\":{\"character\":\"\"}}", "InvalidArgument" },
        { "{\"execute\":\"subscribe\",\"arguments\":{\"events\":\"all\"}}", "InvalidArgument" },
        { "{\"execute\":\"paint-flash\",\"arguments\":{\"on\":1}}", "InvalidArgument" },
        { "{\"execute\":\"wait-idle\",\"arguments\":{\"timeout_ms\":-1}}", "InvalidArgument" },
        { std::string(100000, '[') + std::string(100000, ']'), "ParseError" },
        { "{\"execute\":\"no-such-command\"}", "CommandNotFound" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        ASSERT_TRUE(client.send(c.line + "\r\n"));
        auto reply = client.line();
        ASSERT_TRUE(reply) << "no reply";
        json parsed = json::parse(*reply, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << *reply;
        EXPECT_EQ(parsed["error"]["class"], c.error_class) << *reply;
    }
    // Still the same connection, and still served.
    client.request({ { "execute", "list-windows" } });
    EXPECT_EQ(client.reply()["return"].size(), 1u);
    // A line that never ends is cut off past its bound, with a reason.
    client.send(std::string(3 << 20, 'x'), 30s);
    auto reply = client.line();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("request line too long"), std::string::npos) << *reply;
    EXPECT_TRUE(client.closed_by_host());
    system.click(kControlX, kControlY);
    EXPECT_TRUE(output_shows(system, "churned 10"));
    EXPECT_EQ(system.quit(0), 0);
}
