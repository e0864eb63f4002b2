// Pushed events: the window server tells of its windows' changes, the hub
// queues them per subscriber within bounds, and the socket sends them to
// clients that asked, however slowly another one reads.

#include "automation/AutomationServer.h"
#include "automation/CommandDispatcher.h"
#include "automation/EventHub.h"
#include "automation_test_support.h"
#include "winserver_test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace spawn;
using namespace spawn::automation;
using nlohmann::json;

namespace {

// Follows events from where they arise to the client that reads them. The first test records what
// a WindowServer tells its observer; the EventHub tests then publish by hand and drain
// subscriptions with take, first on the hub alone and then through the dispatcher's subscribe and
// unsubscribe. The last test runs an AutomationServer on a real socket with one client that does
// not read, to show that publishing and other clients carry on. This helper parses queued lines so
// that tests can look at fields.
std::vector<json> parsed(const std::vector<std::string>& lines)
{
    std::vector<json> out;
    for (const auto& line : lines)
        out.push_back(json::parse(line));
    return out;
}

} // namespace

// Calls that change nothing still return 0 but must add no entry, so the recorded list shows both
// what was told and what was rightly left out.
TEST(WindowChanges, EveryChangeIsToldInOrderWithTheWindowAsItIsAfter)
{
    ws::WindowServer server(320, 200);
    std::vector<ws::WindowChange> changes;
    // Set before the first window exists, or its Created and Activated would be missed. Each
    // change is copied, so it keeps the window as it was at that moment.
    server.set_window_observer([&](const ws::WindowChange& c) { changes.push_back(c); });
    using Kind = ws::WindowChange::Kind;

    int first = server.create_window(1, ws::test::params({ 10, 30, 60, 40 }, "One"));
    int second = server.create_window(2, ws::test::params({ 100, 30, 60, 40 }, "Two"));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(server.set_title(1, first, "One"), 0); // unchanged: nothing to tell
    EXPECT_EQ(server.set_title(1, first, "Uno"), 0);
    GUI_Rect moved { 20, 40, 60, 40 };
    EXPECT_EQ(server.set_rect(1, first, moved), 0);
    EXPECT_EQ(server.set_rect(1, first, moved), 0); // the same place: nothing
    // The second window is active by now, so a click on the first one's title, at its new place,
    // makes it active again.
    ws::test::click(server, ws::test::title_point({ 20, 40, 60, 40 })); // activates it
    EXPECT_EQ(server.destroy_window(2, second), 0);
    // Process 1 owns the first window, which is still open, so its end has to be told as a
    // Destroyed.
    server.process_exited(1);

    struct Expected {
        Kind kind;
        int id;
        std::string title;
        int x;
    };
    // Creating a window tells two things, Created and then Activated. Destroying the second one
    // brings no Activated, because the click had already made the first active. The last row still
    // has the title "Uno" and x 20: a destroyed window is described as it last was.
    std::vector<Expected> expected { { Kind::Created, first, "One", 10 },
        { Kind::Activated, first, "One", 10 }, { Kind::Created, second, "Two", 100 },
        { Kind::Activated, second, "Two", 100 }, { Kind::Retitled, first, "Uno", 10 },
        { Kind::Moved, first, "Uno", 20 }, { Kind::Activated, first, "Uno", 20 },
        { Kind::Destroyed, second, "Two", 100 }, { Kind::Destroyed, first, "Uno", 20 } };
    ASSERT_EQ(changes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].kind, expected[i].kind);
        EXPECT_EQ(changes[i].window.id, expected[i].id);
        EXPECT_EQ(changes[i].window.title, expected[i].title);
        EXPECT_EQ(changes[i].window.rect.x, expected[i].x);
    }
    EXPECT_TRUE(changes[1].window.active);
    EXPECT_EQ(changes[2].window.owner, 2);
}

TEST(EventHub, LinesCarryNameDataAndTimeOfDay)
{
    EventHub hub;
    EXPECT_FALSE(hub.has_subscribers());
    hub.publish("window-created", { { "id", 1 } }); // nobody listens: nothing kept
    auto subscription = hub.subscribe({});
    ASSERT_TRUE(subscription);
    EXPECT_TRUE(hub.has_subscribers());
    hub.publish("process-ended", { { "pid", 3 }, { "status", 7 } });
    auto lines = subscription->take();
    // Exactly one line, so the event published before anyone subscribed was not stored up for
    // later.
    ASSERT_EQ(lines.size(), 1u);
    // A search that may only match at position 0, so it tests the start of the line. It looks at
    // the text because the order of members is lost once the line is parsed.
    EXPECT_EQ(lines[0].rfind(R"({"event":"process-ended","data":{"pid":3,"status":7},)", 0), 0u)
        << lines[0];
    json event = json::parse(lines[0]);
    auto seconds = event["timestamp"]["seconds"].get<long long>();
    // Allows 5 seconds between publishing and checking, for a slow machine.
    EXPECT_NEAR(double(seconds), double(time(nullptr)), 5);
    EXPECT_LT(event["timestamp"]["microseconds"].get<long long>(), 1000000);
    EXPECT_TRUE(subscription->take().empty());
}

TEST(EventHub, OnlyTheNamedEventsReachASubscription)
{
    EventHub hub;
    auto windows = hub.subscribe({ "window-created" });
    auto everything = hub.subscribe({});
    hub.publish("process-started", { { "pid", 2 } });
    hub.publish("window-created", { { "id", 5 } });
    auto few = parsed(windows->take());
    ASSERT_EQ(few.size(), 1u);
    EXPECT_EQ(few[0]["data"]["id"], 5);
    EXPECT_EQ(everything->take().size(), 2u);
}

// A filter lets an event through if at least one of the event's windows is in it, and an event
// about no window never passes one. wanted gives the same answer without publishing anything.
TEST(EventHub, AWindowFilterLetsThroughOnlyEventsAboutThoseWindows)
{
    EventHub hub;
    auto third = hub.subscribe({}, { 3 });
    auto painted = hub.subscribe({ "window-painted" }, { 3, 4 });
    auto everything = hub.subscribe({});
    EXPECT_TRUE(hub.wanted("window-painted", std::vector<int> { 4 }));
    EXPECT_TRUE(hub.wanted("process-ended")) << "the unfiltered one takes it";
    // Dropping the handle ends a subscription. Only the one for window-painted on 3 and 4 remains,
    // so each check below fails for a single reason: wrong window, wrong name, no window.
    third.reset();
    everything.reset();
    EXPECT_FALSE(hub.wanted("window-painted", std::vector<int> { 5 }));
    EXPECT_FALSE(hub.wanted("input-delivered", std::vector<int> { 3 }));
    EXPECT_FALSE(hub.wanted("process-ended")) << "about no window";

    // Of the five events below this one gets two: the input for window 3, and the presentation of
    // 1 and 3, which shares window 3 with the filter. The named one gets only the painting of
    // window 4.
    third = hub.subscribe({}, { 3 });
    hub.publish("process-ended", { { "pid", 2 } });
    hub.publish("window-painted", { { "window", 4 } }, std::vector<int> { 4 });
    hub.publish("input-delivered", { { "window", 3 } }, std::vector<int> { 3 });
    hub.publish("screen-presented", { { "windows", { 1, 3 } } }, std::vector<int> { 1, 3 });
    hub.publish("screen-presented", { { "windows", { 1 } } }, std::vector<int> { 1 });
    auto got = parsed(third->take());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["event"], "input-delivered");
    EXPECT_EQ(got[1]["data"]["windows"], json({ 1, 3 }));
    got = parsed(painted->take());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["data"]["window"], 4);
}

// The queue has two limits, a number of events and a number of bytes, and each row runs into one
// of them. When it is full the newest events are dropped, so what was queued earlier stays
// complete and in order.
TEST(EventHub, AFullQueueDropsAndSaysHowManyAfterWhatCameBefore)
{
    struct Case {
        const char* what;
        std::size_t events;
        std::size_t title_bytes;
        std::size_t kept;
    };
    const std::size_t big = 200 * 1024;
    // In the first row 25 events are too many. In the second, 100 bytes are allowed for what
    // surrounds the title in each line, and the division rounds down because an event that fits
    // only partly is not kept.
    std::vector<Case> cases {
        { "by count", EventHub::max_queued_events + 25, 0, EventHub::max_queued_events },
        { "by bytes", 10, big, EventHub::max_queued_bytes / (big + 100) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EventHub hub;
        auto subscription = hub.subscribe({});
        for (std::size_t i = 0; i < c.events; ++i)
            hub.publish(
                "window-retitled", { { "n", i }, { "title", std::string(c.title_bytes, 'x') } });
        auto lines = parsed(subscription->take());
        // One more than was kept, for the closing events-lost line.
        ASSERT_EQ(lines.size(), c.kept + 1);
        for (std::size_t i = 0; i < c.kept; ++i)
            ASSERT_EQ(lines[i]["data"]["n"], i);
        EXPECT_EQ(lines.back()["event"], "events-lost");
        EXPECT_EQ(lines.back()["data"]["count"], c.events - c.kept);
        // Taken: there is room again.
        hub.publish("window-retitled", { { "n", "after" } });
        auto next = parsed(subscription->take());
        // A single line also shows that the count of lost events starts afresh and is not reported
        // twice.
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0]["data"]["n"], "after");
    }
}

// Nobody tells the hub that the subscription has ended; letting go of the handle has to be enough.
TEST(EventHub, AnEndedSubscriptionIsForgotten)
{
    EventHub hub;
    auto subscription = hub.subscribe({});
    subscription.reset();
    hub.publish("window-created", { { "id", 1 } });
    EXPECT_FALSE(hub.has_subscribers());
}

TEST(EventHub, SubscribeRefusesUnknownEventsAndNeedsAHub)
{
    test::FakeTarget target;
    CommandDispatcher without_hub(target, test::inline_post());
    json reply = without_hub.handle({ { "execute", "subscribe" } });
    EXPECT_EQ(reply["error"]["class"], "GenericError");

    EventHub hub;
    CommandDispatcher dispatcher(target, test::inline_post());
    // The dispatcher only gets a pointer, so the hub has to outlive it. It is declared first and
    // therefore destroyed last.
    dispatcher.events = &hub;
    // A bare name instead of a list, a list with one unknown name among good ones, and a list
    // holding a number. One bad entry refuses the whole request.
    for (json bad :
        { json("window-created"), json { "window-created", "window-exploded" }, json { 7 } }) {
        reply = dispatcher.handle(
            { { "execute", "subscribe" }, { "arguments", { { "events", bad } } } });
        EXPECT_EQ(reply["error"]["class"], "InvalidArgument") << bad;
        EXPECT_FALSE(dispatcher.subscription());
    }
    // The last value holds 65 times the same id. It is refused although only one window is meant,
    // so the length of the list counts, not the number of different ids.
    for (json bad : { json(3), json { "3" }, json { 1.5 }, json(std::vector<int>(65, 1)) }) {
        reply = dispatcher.handle(
            { { "execute", "subscribe" }, { "arguments", { { "windows", bad } } } });
        EXPECT_EQ(reply["error"]["class"], "InvalidArgument") << bad;
        EXPECT_FALSE(dispatcher.subscription());
    }
    reply = dispatcher.handle({ { "execute", "subscribe" },
        { "arguments", { { "events", { "window-painted" } }, { "windows", { 4, 2, 4 } } } } });
    // The ids come back sorted and without duplicates: 4, 2, 4 becomes 2, 4.
    EXPECT_EQ(reply["return"]["windows"], json({ 2, 4 }));
    ASSERT_TRUE(dispatcher.subscription());
    EXPECT_EQ(dispatcher.subscription()->windows(), (std::set<int> { 2, 4 }));
    // Subscribing again without unsubscribing replaces the earlier choice, so neither
    // window-painted nor the window filter is left over.
    reply = dispatcher.handle(
        { { "execute", "subscribe" }, { "arguments", { { "events", { "process-ended" } } } } });
    EXPECT_EQ(reply["return"]["events"], json { "process-ended" });
    EXPECT_FALSE(reply["return"].contains("windows"));
    ASSERT_TRUE(dispatcher.subscription());
    EXPECT_EQ(dispatcher.handle({ { "execute", "unsubscribe" } })["return"], json::object());
    EXPECT_FALSE(dispatcher.subscription());
    hub.publish("process-ended", {});
    EXPECT_FALSE(hub.has_subscribers());
}

namespace {

// Returns a connected socket that the caller has to close, or -1 if nobody listens at the path.
int connect_to(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads lines until `done` says enough, or nothing comes for 10 s.
std::vector<json> read_lines(int fd, const std::function<bool(const std::vector<json>&)>& done)
{
    std::vector<json> lines;
    // Holds the unfinished end of the last read, because a read may stop in the middle of a line.
    std::string pending;
    char buffer[65536];
    // Asked before the first read too, so `done` has to cope with an empty list.
    while (!done(lines)) {
        // The 10 seconds start again after each read, so they limit the silence between reads and
        // not the total time.
        pollfd ready { fd, POLLIN, 0 };
        if (poll(&ready, 1, 10000) <= 0)
            break;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, std::size_t(n));
        // Takes out every complete line that has arrived before `done` is asked again, so the
        // result may hold more lines than the caller waited for.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            lines.push_back(json::parse(pending.substr(0, nl)));
            pending.erase(0, nl + 1);
        }
    }
    return lines;
}

// Returns true only if a single write took the whole line, newline included.
bool send_line(int fd, const std::string& line)
{
    std::string text = line + "\n";
    return write(fd, text.data(), text.size()) == ssize_t(text.size());
}

} // namespace

TEST(EventHub, AClientThatNeverReadsHoldsUpNeitherThePublisherNorOtherClients)
{
    test::FakeTarget target;
    AutomationServer automation(target, test::inline_post());
    std::string path = ::testing::TempDir() + "/spawn-events-" + std::to_string(getpid()) + ".sock";
    auto started = automation.start(path);
    ASSERT_TRUE(started) << started.error().message();

    int slow = connect_to(path);
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(send_line(slow, R"({"execute":"subscribe","id":"s"})"));
    // Two lines are awaited because another line comes before the reply; the reply with the id is
    // the second. After this the client stops reading until the end.
    auto subscribed = read_lines(slow, [](auto& lines) { return lines.size() >= 2; });
    ASSERT_EQ(subscribed.size(), 2u);
    EXPECT_EQ(subscribed[1]["id"], "s");

    // Far more than its socket and its queue hold; every publish returns.
    const std::string title(1000, 't');
    const int published = 20000;
    // Over 20 MB in total, published from the test's own thread. If a full socket could block
    // publish, the loop would hang here.
    for (int i = 0; i < published; ++i)
        automation.events().publish("window-retitled", { { "n", i }, { "title", title } });

    // Another client is served meanwhile, and its own subscription is fed.
    int other = connect_to(path);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(
        send_line(other, R"({"execute":"subscribe","arguments":{"events":["process-ended"]}})"));
    ASSERT_EQ(read_lines(other, [](auto& lines) { return lines.size() >= 2; }).size(), 2u);
    automation.events().publish("process-ended", { { "pid", 9 } });
    ASSERT_TRUE(send_line(other, R"({"execute":"list-commands","id":2})"));
    auto answered = read_lines(other, [](auto& lines) { return lines.size() >= 2; });
    ASSERT_EQ(answered.size(), 2u);
    // The event and the reply may arrive in either order, so the one that is an event is sorted to
    // the front before they are checked.
    std::sort(answered.begin(), answered.end(),
        [](const json& a, const json& b) { return a.contains("event") > b.contains("event"); });
    EXPECT_EQ(answered[0]["event"], "process-ended");
    EXPECT_EQ(answered[1]["id"], 2);
    close(other);

    // The slow one finally reads: what fitted, in order, then how many it lost.
    auto got = read_lines(
        slow, [](auto& lines) { return !lines.empty() && lines.back()["event"] == "events-lost"; });
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back()["event"], "events-lost");
    std::size_t delivered = got.size() - 1;
    EXPECT_GT(delivered, 0u);
    EXPECT_LT(delivered, std::size_t(published));
    // The other client's process-ended reached this one's full queue too.
    EXPECT_EQ(
        got.back()["data"]["count"].get<std::size_t>() + delivered, std::size_t(published) + 1);
    // What was delivered is 0, 1, 2 and so on without a gap, so the losses all come after it.
    for (std::size_t i = 0; i < delivered; ++i)
        ASSERT_EQ(got[i]["data"]["n"], i);
    close(slow);
    automation.stop();
}
