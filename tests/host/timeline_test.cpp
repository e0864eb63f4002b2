// The --timeline file: hostile bytes always make valid JSON, the file stays
// bounded and never holds up its writer, and a real run records calls,
// signals, process lifetimes and guest strings as a viewer reads them.

#include "HostRun.h"
#include "TimelineChecks.h"
#include "observers/TimelineFile.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace timeline_checks;
using spawn::kernel::append_json_string;
using spawn::kernel::TimelineFile;

namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

std::string temporary_file(const std::string& name)
{
    return (
        std::filesystem::temp_directory_path() / (name + "." + std::to_string(getpid()) + ".json"))
        .string();
}

std::string event(int n)
{
    return "{\"name\":\"e\",\"ph\":\"i\",\"pid\":1,\"tid\":1,\"ts\":" + std::to_string(n) + "}";
}

} // namespace

TEST(TimelineJson, GuestBytesBecomeValidJsonText)
{
    struct Case {
        const char* what;
        std::string bytes, reads_back;
    } cases[] = {
        { "plain", "/res/fonts/a.font", "/res/fonts/a.font" },
        { "quotes and backslashes", "a\"b\\c", "a\"b\\c" },
        { "control characters", std::string("\n\t\x01\x1f\x7f", 5) + std::string(1, '\0') + "x",
            std::string("\n\t\x01\x1f\x7f", 5) + std::string(1, '\0') + "x" },
        { "valid UTF-8, 2 to 4 bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
            "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" },
        { "a stray continuation byte", "a\x80z", "a" + R + "z" },
        { "a lead byte cut short", "a\xc3(", "a" + R + "(" },
        // A sequence cut short is one replacement, the JSON library's rule
        // as everywhere the host writes JSON.
        { "at the very end", "a\xe2\x82", "a" + R },
        { "overlong forms", "\xc0\xaf\xe0\x80\xaf", R + R + R + R + R },
        { "a surrogate", "\xed\xa0\x80", R + R + R },
        { "past U+10FFFF", "\xf4\x90\x80\x80", R + R + R + R },
        { "bytes that are never UTF-8", "\xfe\xff", R + R },
    };
    for (const Case& c : cases) {
        std::string text;
        append_json_string(text, c.bytes);
        json parsed = json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << c.what << ": " << text;
        EXPECT_EQ(parsed.get<std::string>(), c.reads_back) << c.what;
    }
}

TEST(TimelineFile, StopsAtItsCapWithAFinalMarker)
{
    std::string path = temporary_file("timeline-cap");
    {
        TimelineFile file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 10);
        int n = 0;
        while (file.add(event(n)))
            ++n;
        EXPECT_EQ(n, 10);
        EXPECT_NE(file.stop_reason().find("cap of 10"), std::string::npos) << file.stop_reason();
        file.stop(R"({"name":"stopped","ph":"i","pid":1,"tid":1,"ts":99})");
        EXPECT_FALSE(file.add(event(100)));
        EXPECT_TRUE(file.finish());
    }
    json events = read_events(path);
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[9]["ts"], 9);
    EXPECT_EQ(events.back()["name"], "stopped");
    std::filesystem::remove(path);
}

TEST(TimelineFile, AReaderThatNeverReadsDoesNotHoldUpRecording)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    std::string padding(1000, 'p');
    std::size_t added = 0;
    {
        TimelineFile file(pipe_ends[1], 1000000000);
        // Nobody reads: once the writer is stuck and 16 MiB wait, adding
        // stops, without a single wait here.
        while (added < 100000
            && file.add(
                R"({"name":"e","ph":"i","pid":1,"tid":1,"ts":1,"args":{"p":")" + padding + "\"}}"))
            ++added;
        EXPECT_LT(added, 100000u);
        EXPECT_NE(file.stop_reason().find("not written fast enough"), std::string::npos);
        file.stop(R"({"name":"stopped","ph":"i","pid":1,"tid":1,"ts":2})");
        std::string text;
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
                text.append(buffer, std::size_t(n));
        });
        EXPECT_TRUE(file.finish());
        reader.join();
        json document = json::parse(text, nullptr, false);
        ASSERT_FALSE(document.is_discarded());
        EXPECT_EQ(document["traceEvents"].size(), added + 2); // the one refused is kept
        EXPECT_EQ(document["traceEvents"].back()["name"], "stopped");
    }
    close(pipe_ends[0]);
    // Bounded: what waited was the 16 MiB and one chunk.
    EXPECT_LE(added * 1060, std::size_t(18) << 20);
}

namespace {

// The events of a run; `err` gets what spawnhost said on standard error.
json record(const std::string& mode, std::vector<std::string> more = {}, std::string* err = nullptr)
{
    test::HostInTemporaryRoot host;
    std::string path = temporary_file("timeline-" + mode);
    host.options.host_arguments = { "--display=headless", "--timeline", path };
    host.options.host_arguments.insert(host.options.host_arguments.end(), more.begin(), more.end());
    test::HostResult result = host.run({ "/tests/kernel_probe", mode });
    EXPECT_EQ(result.status, 0) << result.err << result.console;
    if (err)
        *err = result.err;
    json events = read_events(path);
    std::filesystem::remove(path);
    return events;
}

} // namespace

TEST(TimelineRun, ProcessesSignalsAndWaitsAreOnTheirTracks)
{
    std::string err;
    json events = record("sigchld", {}, &err);
    auto slices = check_tracks(events);
    EXPECT_EQ(err.find("timeline"), std::string::npos) << "a whole timeline is not remarked on";

    // Three lifetimes: the parent, and two children that end with 10 and 11.
    auto begins = select(events, "b", "process"), ends = select(events, "e", "process");
    ASSERT_EQ(begins.size(), 3u);
    ASSERT_EQ(ends.size(), 3u);
    std::map<int, int> status;
    for (const json& e : ends)
        status[e["pid"]] = e["args"].value("status", -1);
    EXPECT_EQ(status[1], 0);
    std::vector<int> children;
    for (const json& b : begins)
        if (b["args"]["parent"] == 1)
            children.push_back(b["pid"]);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(status[children[0]], 10);
    EXPECT_EQ(status[children[1]], 11);
    for (const json& m : select(events, "M", "process_name"))
        if (m["pid"] == 1)
            EXPECT_EQ(m["args"]["name"], "/tests/kernel_probe");

    // Each child's end is a SIGCHLD delivered to the parent, which
    // interrupts the select it waits in: a slice open across the wait.
    auto signals = select(events, "i", "signal SIGCHLD");
    EXPECT_EQ(signals.size(), 2u);
    for (const json& s : signals)
        EXPECT_EQ(s["pid"], 1);
    int interrupted = 0;
    for (const Slice& s : slices[{ 1, 1 }])
        if (s.name == "select" && s.args.value("error", "") == "Interrupted syscall")
            ++interrupted;
    EXPECT_GE(interrupted, 1);
    // A call with its arguments and result: the children's exit.
    int exits = 0;
    for (int child : children)
        for (const Slice& s : slices[{ child, child }])
            exits += s.name == "exit" && s.args["arg1"] == (child == children[0] ? 10 : 11);
    EXPECT_EQ(exits, 2);
}

TEST(TimelineRun, GuestStringsReadBackAsTheyWereWritten)
{
    json events = record("hostile-strings");
    auto slices = check_tracks(events);
    std::string path = "/tmp/q\"b\\n\n\x01\xc3\xa9" + R + R + "(" + R + R + R + R + R + R + R + "z";
    int opens = 0;
    for (const Slice& s : slices[{ 1, 1 }])
        if (s.name == "open" && s.args["arg1"] == path) {
            ++opens;
            EXPECT_EQ(s.args["result"], -2);
            EXPECT_EQ(s.args["error"], "No such file or directory");
        }
    EXPECT_EQ(opens, 1);
    std::vector<std::string> titles;
    for (const json& t : select(events, "i", "window title"))
        titles.push_back(t["args"]["title"]);
    EXPECT_EQ(titles,
        (std::vector<std::string> { "t\"\\\x7f\xe2\x82\xac" + R + R + R + "end", R + R + "\"}]" }));
}

TEST(TimelineRun, RecordingStopsAtTheCapWithAMarker)
{
    std::string err;
    json events = record("sigchld", { "--timeline-max-events", "25" }, &err);
    // Said where a person looks, not only inside the file.
    EXPECT_NE(err.find("stopped recording early: the cap of 25 events (--timeline-max-events) "
                       "was reached\n"),
        std::string::npos)
        << err;
    check_tracks(events); // slices still open are closed where recording stopped
    ASSERT_GE(events.size(), 26u);
    std::size_t closed = 0;
    for (const json& e : events)
        closed += e["ph"] == "E"
            && e.value("args", json::object()).value("result", json()) == "not recorded";
    EXPECT_EQ(events.size(), 25 + closed + 1);
    EXPECT_EQ(events.back()["name"], "timeline stopped");
    EXPECT_EQ(events.back()["s"], "g");
    EXPECT_NE(
        events.back()["args"]["reason"].get<std::string>().find("cap of 25"), std::string::npos);
}
