// Pushed events on a booted system: what a subscribed client is told as
// windows and processes come and go, and spawnctl's wait-for and events,
// the real client, built on them.

#include "SystemUnderTest.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using e2e::SystemUnderTest;
using nlohmann::json;

namespace {

// A raw connection that subscribes and collects what is pushed.
class Subscriber {
public:
    // Returns only after the reply to subscribe has been read, so whatever a test does after
    // construction happens with the subscription in force. Problems are reported with ADD_FAILURE
    // because gtest's ASSERT macros return from the function and cannot be used in a constructor.
    Subscriber(const std::string& socket_path, json subscribe_arguments = json::object())
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot connect";
        std::string line
            = json { { "execute", "subscribe" }, { "arguments", subscribe_arguments } }.dump()
            + "\n";
        if (write(m_fd, line.data(), line.size()) != ssize_t(line.size()))
            ADD_FAILURE() << "cannot subscribe";
        // The reply comes before any event.
        if (next([](const json& j) { return j.contains("return"); }).is_null())
            ADD_FAILURE() << "no reply to subscribe";
    }
    ~Subscriber() { close(m_fd); }

    // The next line that `wanted` accepts (others are kept in `seen`), or
    // null after 20 s.
    json next(const std::function<bool(const json&)>& wanted)
    {
        // One deadline for the whole call: lines that `wanted` turns down do not extend it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Buffered lines are used up before the socket is read again, since one read can bring
            // several. Those after the accepted line stay in m_pending for the next call.
            for (std::size_t nl; (nl = m_pending.find('\n')) != std::string::npos;) {
                json line = json::parse(m_pending.substr(0, nl));
                // A line is taken out whether or not it is accepted, so a later call cannot return
                // it. Tests must therefore ask for events in the order they arrive; what was
                // passed over is found only in `seen`.
                m_pending.erase(0, nl + 1);
                seen.push_back(line);
                if (wanted(line))
                    return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready { m_fd, POLLIN, 0 };
            char buffer[65536];
            ssize_t n = 0;
            // The time left is tested first because poll takes a negative timeout as "wait
            // forever". A timeout, an error and a closed connection all end in null.
            if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0
                || (n = read(m_fd, buffer, sizeof buffer)) <= 0)
                return nullptr;
            // A read may stop in the middle of a line; the fragment waits here until its newline
            // arrives.
            m_pending.append(buffer, std::size_t(n));
        }
    }
    json next_event(const std::string& name)
    {
        // Replies carry no "event", so they read as an empty name and are skipped.
        return next([&](const json& j) { return j.value("event", "") == name; });
    }

    // Each line read so far, the subscribe reply included, so loops over it must allow for lines
    // that are not events.
    std::vector<json> seen;

private:
    int m_fd = -1;
    std::string m_pending;
};

} // namespace

TEST(EventsEndToEnd, AStartedProgramsWindowAndItsEndArePushedInOrder)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    Subscriber events(system.socket_path());
    // One that subscribes and never reads holds nothing up.
    Subscriber idle(system.socket_path());

    system.click(80, 80); // the Shellwin button
    // From here on each next_event discards what came before its match. An event that arrived too
    // early would be gone when asked for, and the call would return null: this is how the order is
    // checked.
    json started = events.next_event("process-started");
    ASSERT_FALSE(started.is_null());
    int pid = started["data"]["pid"];
    EXPECT_EQ(started["data"]["parent"], 1);
    // A new process still has its parent's arguments; the same pid shows /bin/Shellwin only in
    // process-executed below.
    EXPECT_EQ(started["data"]["arguments"], json { "/bin/Spawnbar" });
    json executed = events.next_event("process-executed");
    ASSERT_FALSE(executed.is_null());
    EXPECT_EQ(executed["data"]["pid"], pid);
    EXPECT_EQ(executed["data"]["arguments"], json { "/bin/Shellwin" });
    json created = events.next_event("window-created");
    ASSERT_FALSE(created.is_null());
    EXPECT_EQ(created["data"]["owner"], pid);
    EXPECT_EQ(created["data"]["title"], "Shellwin");
    EXPECT_TRUE(created["data"]["rect"]["width"].get<int>() > 0);
    int window = created["data"]["id"];
    json activated = events.next_event("window-activated");
    ASSERT_FALSE(activated.is_null());
    EXPECT_EQ(activated["data"]["id"], window);
    EXPECT_EQ(activated["data"]["active"], true);

    // Lets the new window settle before the text is typed into it.
    system.wait_idle();
    system.execute("type", { { "text", "exit\n" } }); // Shellwin has the focus
    json destroyed = events.next_event("window-destroyed");
    ASSERT_FALSE(destroyed.is_null());
    EXPECT_EQ(destroyed["data"]["id"], window);
    json ended = events.next_event("process-ended");
    ASSERT_FALSE(ended.is_null());
    EXPECT_EQ(ended["data"], (json { { "pid", pid }, { "status", 0 } }));

    // Every event has its time of day, never going back.
    long long previous = 0;
    for (const json& line : events.seen) {
        if (!line.contains("event"))
            continue;
        // Both parts are joined into one count of microseconds: 5 s and 20 us make 5000020. Equal
        // times are accepted, as two events may share a microsecond.
        long long at = line["timestamp"]["seconds"].get<long long>() * 1000000
            + line["timestamp"]["microseconds"].get<long long>();
        EXPECT_GE(at, previous) << line;
        previous = at;
    }
    // The system still answers everyone.
    EXPECT_EQ(system.execute("list-windows").size(), 1u);
}

TEST(EventsEndToEnd, RetitledAndMovedCarryTheNewTitleAndPlaceOnlyToThoseWhoAsked)
{
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120", "First" });
    // Both subscribe before the keys are sent, so neither can miss its event.
    Subscriber moves(system.socket_path(), { { "events", { "window-moved" } } });
    Subscriber titles(system.socket_path(), { { "events", { "window-retitled" } } });
    // The client renames itself on r and moves by 10 in both directions on m. The order matters:
    // window-moved is expected to carry the new title already.
    system.execute("key", { { "keys", { "r", "m" } } });
    json retitled = titles.next_event("window-retitled");
    ASSERT_FALSE(retitled.is_null());
    EXPECT_EQ(retitled["data"]["title"], "Renamed");
    json moved = moves.next_event("window-moved");
    ASSERT_FALSE(moved.is_null());
    EXPECT_EQ(moved["data"]["rect"],
        (json { { "x", 110 }, { "y", 110 }, { "width", 200 }, { "height", 120 } }));
    EXPECT_EQ(moved["data"]["title"], "Renamed");
    system.wait_idle();
    // The rename came before the move, so a window-retitled wrongly pushed here would have been
    // read on the way to window-moved.
    for (const json& line : moves.seen)
        EXPECT_NE(line.value("event", ""), "window-retitled");
    for (const json& line : titles.seen)
        EXPECT_NE(line.value("event", ""), "window-moved");
}

// What a test waits on after input: the input in the window's queue, the
// window's paint, the screen shown; told only about the window it asked for.
TEST(EventsEndToEnd, InputPaintAndPresentationAreToldAboutTheWindowAskedFor)
{
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120", "First", "pair" });
    // Both windows must exist before the subscription and the clicks; the idle wait after it keeps
    // the start-up's paints out of what is collected.
    ASSERT_EQ(system.spawnctl({ "wait-for", "window", "Second" }).status, 0);
    system.wait_idle();
    Subscriber first(system.socket_path(),
        { { "events", { "input-delivered", "window-painted", "screen-presented" } },
            { "windows", { 1 } } });
    system.execute("click", { { "window", 1 }, { "x", 10 }, { "y", 20 } });
    // The event's name is tested before its data is indexed: operator[] on a const json has
    // undefined behaviour when the key is absent, and the && keeps other lines away from it.
    json down = first.next([](const json& j) {
        return j.value("event", "") == "input-delivered" && j["data"]["type"] == "mouse-down";
    });
    ASSERT_FALSE(down.is_null());
    // The position is the one given to click, relative to the window, although the window was
    // opened at (100, 100). Comparing the whole object also catches an added or missing field.
    EXPECT_EQ(down["data"],
        (json { { "window", 1 }, { "pid", 1 }, { "type", "mouse-down" }, { "x", 10 }, { "y", 20 },
            { "button", 1 }, { "buttons", 1 } }));
    // Asked to, the window repaints: painted, then shown.
    system.execute("key", { { "keys", { "p" } } });
    // Asking for the paint first and the presentation second requires a presentation that follows
    // the paint; earlier ones are skipped.
    json painted = first.next_event("window-painted");
    ASSERT_FALSE(painted.is_null());
    EXPECT_EQ(painted["data"], (json { { "window", 1 }, { "pid", 1 } }));
    json shown = first.next_event("screen-presented");
    ASSERT_FALSE(shown.is_null());
    // A presentation names a list of windows, so window 1 only has to be among them.
    EXPECT_NE(std::find(shown["data"]["windows"].begin(), shown["data"]["windows"].end(), 1),
        shown["data"]["windows"].end())
        << shown;
    EXPECT_GE(shown["data"]["rects"], 1);

    // Keys typed into the other window are not told to this subscriber.
    system.execute("activate-window", { { "window", "Second" } });
    system.execute("type", { { "text", "x" } });
    system.wait_idle();
    // Serves as an end mark: once this click's event is read, whatever was pushed to this
    // subscriber before it is in `seen`. Its x of 11 tells it from the first click at 10.
    system.execute("click", { { "window", 1 }, { "x", 11 }, { "y", 21 } });
    ASSERT_FALSE(first
                     .next([](const json& j) {
                         return j.value("event", "") == "input-delivered"
                             && j["data"]["type"] == "mouse-down" && j["data"]["x"] == 11;
                     })
                     .is_null());
    // Goes over everything collected, from the first click to the end mark. Input and paint events
    // name a single window, presentations a list, so the two are checked differently.
    for (const json& line : first.seen) {
        if (!line.contains("event"))
            continue;
        const json& data = line["data"];
        if (line["event"] == "screen-presented")
            EXPECT_NE(
                std::find(data["windows"].begin(), data["windows"].end(), 1), data["windows"].end())
                << line;
        else
            EXPECT_EQ(data["window"], 1) << line;
    }
}

TEST(EventsEndToEnd, SpawnctlWaitsForAWindowAndForAProcessToEnd)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    // Whether the window comes before or after it subscribed, it is found.
    SystemUnderTest::ClientResult appeared;
    // spawnctl blocks until the window appears, so it runs on its own thread while this one
    // clicks. `appeared` may be read only after the join.
    std::thread waiter([&] {
        appeared = system.spawnctl({ "wait-for", "window", "Shellwin", "--timeout", "20000" });
    });
    // Gives the waiter a head start, but the outcome does not depend on it: a window that is
    // already there is found too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    system.click(80, 80);
    waiter.join();
    EXPECT_EQ(appeared.status, 0) << appeared.err;
    EXPECT_NE(appeared.out.find("TITLE"), std::string::npos) << appeared.out;
    EXPECT_NE(appeared.out.find("Shellwin"), std::string::npos) << appeared.out;

    // Already there: found at once; --json gives the record.
    auto again = system.spawnctl({ "--json", "wait-for", "window", "Shellwin" });
    // Fatal, because parsing the output below makes sense only after a success.
    ASSERT_EQ(again.status, 0) << again.err;
    json window = json::parse(again.out);
    ASSERT_TRUE(window.is_array() && window.size() == 1) << again.out;
    // The owner is the pid of the Shellwin process, which the waits for exit below are aimed at.
    int pid = window[0]["owner"];

    // Not yet ended: status 1 and why, after the time given.
    auto early = system.spawnctl({ "wait-for", "exit", std::to_string(pid), "--timeout", "300" });
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.err,
        "spawnctl: wait-for: process " + std::to_string(pid) + " did not end within 300 ms\n");

    SystemUnderTest::ClientResult ended;
    std::thread exit_waiter([&] {
        ended = system.spawnctl({ "wait-for", "exit", std::to_string(pid), "--timeout", "20000" });
    });
    // The waiter must have subscribed before the process ends and is reaped
    // (a reaped process has nothing left to wait for): give a loaded machine
    // time to start it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Shellwin should be idle before it is told to exit, so that the line reaches its prompt.
    system.wait_idle();
    system.execute("type", { { "text", "exit\n" } });
    exit_waiter.join();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, "process " + std::to_string(pid) + " ended with status 0\n");

    // Gone for good (reaped): nothing left to wait for.
    auto gone = system.spawnctl({ "wait-for", "exit", std::to_string(pid) });
    // A pid that no longer runs counts as success, not as an error; only the message differs from
    // that of a watched end.
    EXPECT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(gone.out, "process " + std::to_string(pid) + " is not running\n");
}

TEST(EventsEndToEnd, SpawnctlWaitForRefusesWhatItCannotWaitFor)
{
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120", "First" });
    // Arguments with the exact exit status and error text they must give. At least two arguments
    // are needed, as the failure message prints the second.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    // Status 1 means the wait ran out of time, status 2 that the arguments were refused. The
    // "soon" case names a window that does exist, so the bad timeout must be refused before the
    // window is looked for.
    std::vector<Case> cases {
        { { "wait-for", "window", "Nope", "--timeout", "200" }, 1,
            "spawnctl: wait-for: no window titled 'Nope' within 200 ms\n" },
        { { "wait-for", "window" }, 2,
            "spawnctl: wait-for: expected window TITLE or exit PID [--timeout MS]; try --help\n" },
        { { "wait-for", "exit", "x1" }, 2,
            "spawnctl: wait-for: expected window TITLE or exit PID [--timeout MS]; try --help\n" },
        { { "wait-for", "window", "First", "--timeout", "soon" }, 2,
            "spawnctl: wait-for: --timeout takes a whole number of milliseconds; try --help\n" },
        { { "events", "window-exploded" }, 2,
            "spawnctl: events: no event 'window-exploded'; try --help\n" },
    };
    for (const auto& c : cases) {
        auto result = system.spawnctl(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments[1];
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(EventsEndToEnd, SpawnctlEventsPrintsEachAsOneJsonLine)
{
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120", "First" });
    SystemUnderTest::ClientResult printed;
    // Written by the watcher thread and read by the loop below, hence atomic; `printed` needs no
    // such care because it is read only after the join.
    std::atomic<bool> done { false };
    std::thread watcher([&] {
        printed
            = system.spawnctl({ "events", "--count", "1", "--timeout", "20000", "window-moved" });
        done = true;
    });
    // Moves until the watcher, once subscribed, has seen one.
    for (int i = 0; i < 100 && !done; ++i) {
        system.execute("key", { { "keys", { "m" } } });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Returns even if no move was seen, since spawnctl has its own timeout of 20 s.
    watcher.join();
    EXPECT_EQ(printed.status, 0) << printed.err;
    // With --count 1 there must be exactly one line, however many moves followed.
    ASSERT_EQ(std::count(printed.out.begin(), printed.out.end(), '\n'), 1) << printed.out;
    json event = json::parse(printed.out);
    EXPECT_EQ(event["event"], "window-moved");
    // The window starts at x 100 and goes 10 further with each move, but how many moves passed
    // before the subscription is unknown. The third would give 130, so only a multiple of 10 above
    // 100 can be required.
    EXPECT_EQ(event["data"]["rect"]["x"].get<int>() % 10, 0);
    EXPECT_GT(event["data"]["rect"]["x"].get<int>(), 100);
}
