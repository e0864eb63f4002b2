// The automation protocol: requests parsed and dispatched against a fake target.

#include "automation/CommandDispatcher.h"
#include "automation/PngFile.h"
#include "automation_test_support.h"
#include "winserver/KeyCodes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

using namespace spawn;
using namespace spawn::automation;
using namespace spawn::automation::test;
using nlohmann::json;
using ws::InputEvent;
using Kind = ws::InputEvent::Kind;

namespace {

// Feeds requests to a CommandDispatcher over a FakeTarget that records what reaches it, then
// checks both the JSON reply and the record. Most tests go through handle with a built object;
// those about raw text, bytes or nesting go through handle_line and parse the line that comes
// back. Tests build their own target and dispatcher, table tests one pair per case, so counts
// start from nothing. Refused requests are checked for two things: the error class or text, and
// that no input or window request got through.
json call(CommandDispatcher& d, const std::string& name, json args = json::object())
{
    return d.handle({ { "execute", name }, { "arguments", args } });
}

// Compares the fields one by one, modifiers included, so an event with the right key but a missing
// shift still counts as different.
bool same(const InputEvent& a, const InputEvent& b)
{
    return a.kind == b.kind && a.x == b.x && a.y == b.y && a.button == b.button
        && a.pressed == b.pressed && a.character == b.character && a.keycode == b.keycode
        && a.modifiers == b.modifiers;
}

} // namespace

// Each row gives a command and the exact events it must turn into, in order. Order matters as much
// as content: a click has to move before it presses, or the press would land where the pointer was
// before.
TEST(AutomationDispatch, InputCommandsBecomeInputEvents)
{
    using ws::keys::mod_shift;
    struct Case {
        const char* command;
        json args;
        std::vector<InputEvent> events;
    };
    // Rows that leave out the button expect button 1, and pointer-press without x and y expects no
    // move at all. Characters bring their own shift: 'A' becomes key 'A' with mod_shift, and '!'
    // becomes key '1' with mod_shift. In a chord, the modifier key's own press already carries its
    // bit and its release no longer does, so ctrl+a goes 2, 2, 2, 0.
    std::vector<Case> cases {
        { "pointer-move", { { "x", 10 }, { "y", 20 } }, { InputEvent::pointer_move(10, 20) } },
        { "pointer-press", json::object(), { InputEvent::pointer_button(1, true) } },
        { "pointer-release", { { "button", 2 } }, { InputEvent::pointer_button(2, false) } },
        { "pointer-press", { { "x", 3 }, { "y", 4 }, { "button", 4 } },
            { InputEvent::pointer_move(3, 4), InputEvent::pointer_button(4, true) } },
        { "click", { { "x", 70 }, { "y", 20 } },
            { InputEvent::pointer_move(70, 20), InputEvent::pointer_button(1, true),
                InputEvent::pointer_button(1, false) } },
        { "drag", { { "x1", 5 }, { "y1", 6 }, { "x2", 50 }, { "y2", 60 }, { "button", 2 } },
            { InputEvent::pointer_move(5, 6), InputEvent::pointer_button(2, true),
                InputEvent::pointer_move(50, 60), InputEvent::pointer_button(2, false) } },
        { "key-press", { { "character", "a" } }, { InputEvent::key('a', 'A', 0, true) } },
        { "key-release", { { "character", "A" } },
            { InputEvent::key('A', 'A', mod_shift, false) } },
        // A key code alone carries the character the key types, as from a keyboard.
        { "key", { { "keycode", ws::keys::Return }, { "modifiers", 2 } },
            { InputEvent::key('\n', ws::keys::Return, 2, true),
                InputEvent::key('\n', ws::keys::Return, 2, false) } },
        { "key-press", { { "keycode", ws::keys::Backspace } },
            { InputEvent::key('\b', ws::keys::Backspace, 0, true) } },
        { "key-press", { { "keycode", 200 }, { "modifiers", 6 } },
            { InputEvent::key(0, 200, 6, true) } },
        // Chords by name, in turn, with their modifier keys around them.
        { "key", { { "keys", { "ctrl+a", "Tab" } } },
            { InputEvent::key(0, ws::keys::Control, 2, true), InputEvent::key('a', 'A', 2, true),
                InputEvent::key('a', 'A', 2, false),
                InputEvent::key(0, ws::keys::Control, 0, false),
                InputEvent::key('\t', ws::keys::Tab, 0, true),
                InputEvent::key('\t', ws::keys::Tab, 0, false) } },
        { "key-press", { { "keys", { "Escape", "F3" } } },
            { InputEvent::key(27, ws::keys::Escape, 0, true),
                InputEvent::key(0, ws::keys::F1 + 2, 0, true) } },
        { "key-release", { { "keys", { "shift+Tab" } } },
            { InputEvent::key('\t', ws::keys::Tab, mod_shift, false),
                InputEvent::key(0, ws::keys::Shift, 0, false) } },
        { "type", { { "text", "Hi!" } },
            { InputEvent::key('H', 'H', mod_shift, true),
                InputEvent::key('H', 'H', mod_shift, false), InputEvent::key('i', 'I', 0, true),
                InputEvent::key('i', 'I', 0, false), InputEvent::key('!', '1', mod_shift, true),
                InputEvent::key('!', '1', mod_shift, false) } },
    };
    for (const auto& c : cases) {
        // A new target for each row, so events left by the row before cannot be counted again.
        FakeTarget target;
        CommandDispatcher d(target, inline_post());
        json reply = call(d, c.command, c.args);
        // The whole reply is compared: an empty return and nothing else, not even an id, since the
        // request had none.
        EXPECT_EQ(reply, (json { { "return", json::object() } })) << c.command << " " << c.args;
        // Must stop the test on a mismatch, because the loop below indexes both lists by the
        // expected count.
        ASSERT_EQ(target.inputs.size(), c.events.size()) << c.command << " " << c.args;
        for (std::size_t i = 0; i < c.events.size(); ++i)
            EXPECT_TRUE(same(target.inputs[i], c.events[i])) << c.command << " event " << i;
    }
}

// The lines go in as text because the first one is not JSON and could not be built as an object.
// The error class tells how far a request got: ParseError for unreadable text, InvalidRequest for
// a wrong outer shape, CommandNotFound for an unknown name, InvalidArgument for the rest.
TEST(AutomationDispatch, BadRequestsGetErrorsAndDoNothing)
{
    struct Case {
        const char* line;
        const char* error_class;
    };
    // The numbers past 64 bits are chosen to look valid if they were cut down:
    // 18446744073709551617 is 2^64 + 1 and would become button 1, and 18446744073709551620 would
    // become keycode 4. The ones ending in 615 are 2^64 - 1 and would become -1. For keycodes, 256
    // is the first value out of range.
    for (const auto& c :
        std::vector<Case> {
            { "this is not json", "ParseError" },
            { "[1, 2]", "InvalidRequest" },
            { R"({"arguments": {}})", "InvalidRequest" },
            { R"({"execute": "pointer-move", "arguments": []})", "InvalidRequest" },
            { R"({"execute": "teleport"})", "CommandNotFound" },
            { R"({"execute": "pointer-move", "arguments": {"x": 1}})", "InvalidArgument" },
            { R"({"execute": "pointer-move", "arguments": {"x": "1", "y": 2}})",
                "InvalidArgument" },
            { R"({"execute": "pointer-move", "arguments": {"x": 1e12, "y": 2}})",
                "InvalidArgument" },
            { R"({"execute": "click", "arguments": {"x": 1, "y": 2, "button": 3}})",
                "InvalidArgument" },
            { R"({"execute": "click"})", "InvalidArgument" },
            { R"({"execute": "drag", "arguments": {"x1": 1, "y1": 2, "x2": 3}})",
                "InvalidArgument" },
            { R"({"execute": "drag", "arguments": {"x1": 1, "y1": 2, "x2": 3, "y2": 1e300}})",
                "InvalidArgument" },
            { R"({"execute": "drag", "arguments": {"x1": 1, "y1": 2, "x2": 3, "y2": 4, "button": 3}})",
                "InvalidArgument" },
            { R"({"execute": "pointer-press", "arguments": {"x": 1}})", "InvalidArgument" },
            { R"({"execute": "key-press", "arguments": {}})", "InvalidArgument" },
            { R"({"execute": "key-press", "arguments": {"character": "ab"}})", "InvalidArgument" },
            { R"({"execute": "key-press", "arguments": {"keycode": 256}})", "InvalidArgument" },
            { R"({"execute": "key", "arguments": {"keys": "Return"}})", "InvalidArgument" },
            { R"({"execute": "key", "arguments": {"keys": []}})", "InvalidArgument" },
            { R"({"execute": "key", "arguments": {"keys": ["Return", 4]}})", "InvalidArgument" },
            { R"({"execute": "key", "arguments": {"keys": ["Return", "hyper+x"]}})",
                "InvalidArgument" },
            { R"({"execute": "key", "arguments": {"keys": [["a"]]}})", "InvalidArgument" },
            { R"({"execute": "type", "arguments": {"text": "\u00e9"}})", "InvalidArgument" },
            { R"({"execute": "screenshot", "arguments": {}})", "InvalidArgument" },
            { R"({"execute": "screenshot", "arguments": {"path": "/tmp/x.png", "pointer": 3}})",
                "InvalidArgument" },
            { R"({"execute": "wait-idle", "arguments": {"timeout_ms": -1}})", "InvalidArgument" },
            // Past what a signed 64-bit number holds: not a small negative one.
            { R"({"execute": "pointer-move", "arguments": {"x": 18446744073709551615, "y": 2}})",
                "InvalidArgument" },
            { R"({"execute": "click", "arguments": {"x": 1, "y": 2, "button": 18446744073709551617}})",
                "InvalidArgument" },
            { R"({"execute": "wait-idle", "arguments": {"timeout_ms": 18446744073709551615}})",
                "InvalidArgument" },
            { R"({"execute": "key-press", "arguments": {"keycode": 18446744073709551620}})",
                "InvalidArgument" },
            { R"({"execute": "key-press", "arguments": {"character": 18446744073709551617}})",
                "InvalidArgument" },
        }) {
        FakeTarget target;
        CommandDispatcher d(target, inline_post());
        json reply = json::parse(d.handle_line(c.line));
        // Asserted first, because indexing a json object with a key it lacks would add a null
        // there, and the checks below would then report that instead of the real reply.
        ASSERT_TRUE(reply.contains("error")) << c.line << " -> " << reply;
        EXPECT_EQ(reply["error"]["class"], c.error_class) << c.line << " -> " << reply;
        EXPECT_FALSE(reply["error"]["desc"].get<std::string>().empty());
        // This is the check that arguments are validated as a whole before anything is sent. With
        // the keys "Return" and "hyper+x", Return alone is fine but must not be pressed, and a
        // drag with a bad y2 must not even move to its start.
        EXPECT_TRUE(target.inputs.empty()) << c.line;
    }
}

// Three windows: one titled alone, two sharing a title.
std::vector<ws::WindowInfo> three_windows()
{
    // The values are id, owner, title, rectangle and whether it is active. No window starts at 0,0
    // and all the corners differ, so a command that forgot the offset or used another window's
    // would give wrong coordinates. Ids 4 and 5 share a title to make a lookup by title ambiguous.
    return { { 3, 1, "Editor", { 100, 50, 200, 100 }, false },
        { 4, 2, "Twin", { 400, 300, 50, 50 }, false }, { 5, 2, "Twin", { 10, 20, 50, 50 }, true } };
}

// Coordinates given with a window are added to the corner of its rectangle, and the target sees
// only screen coordinates. The window may be named by id or by title, but it has to resolve to
// exactly one.
TEST(AutomationDispatch, PointerCommandsInAWindowAreInsideItsContent)
{
    struct Case {
        json request;
        std::vector<InputEvent> events; // none: refused with `error`
        // Part of the expected description, looked for inside the whole text; rows that succeed
        // leave it empty and never read it.
        const char* error = "";
    };
    // Window 3 has its corner at 100,50, so 10,20 becomes 110,70 and -5,200 becomes 95,250. The
    // drag in window 4, at 400,300, shifts both ends: 1,-10 to 401,290 and 101,90 to 501,390. At
    // the extremes INT32_MAX + 100 does not fit and stays at INT32_MAX, while INT32_MIN + 50 does
    // fit and is exact.
    for (const auto& c : std::vector<Case> {
             { { { "execute", "pointer-move" },
                   { "arguments", { { "window", 3 }, { "x", 10 }, { "y", 20 } } } },
                 { InputEvent::pointer_move(110, 70) } },
             // Outside the window is allowed: a drag may leave it, or take its title bar.
             { { { "execute", "click" },
                   { "arguments", { { "window", "Editor" }, { "x", -5 }, { "y", 200 } } } },
                 { InputEvent::pointer_move(95, 250), InputEvent::pointer_button(1, true),
                     InputEvent::pointer_button(1, false) } },
             { { { "execute", "drag" },
                   { "arguments",
                       { { "window", 4 }, { "x1", 1 }, { "y1", -10 }, { "x2", 101 },
                           { "y2", 90 } } } },
                 { InputEvent::pointer_move(401, 290), InputEvent::pointer_button(1, true),
                     InputEvent::pointer_move(501, 390), InputEvent::pointer_button(1, false) } },
             { { { "execute", "pointer-release" },
                   { "arguments", { { "window", 5 }, { "x", 0 }, { "y", 0 }, { "button", 2 } } } },
                 { InputEvent::pointer_move(10, 20), InputEvent::pointer_button(2, false) } },
             // Far outside stays far outside, never wrapped round.
             { { { "execute", "pointer-move" },
                   { "arguments", { { "window", 3 }, { "x", INT32_MAX }, { "y", INT32_MIN } } } },
                 { InputEvent::pointer_move(INT32_MAX, INT32_MIN + 50) } },
             { { { "execute", "click" },
                   { "arguments", { { "window", "Twin" }, { "x", 1 }, { "y", 1 } } } },
                 {}, "2 windows are titled 'Twin' (ids 4, 5): give an id" },
             { { { "execute", "click" },
                   { "arguments", { { "window", "Nope" }, { "x", 1 }, { "y", 1 } } } },
                 {}, "no window titled 'Nope'" },
             { { { "execute", "click" },
                   { "arguments", { { "window", 9 }, { "x", 1 }, { "y", 1 } } } },
                 {}, "no window 9" },
             { { { "execute", "pointer-press" }, { "arguments", { { "window", 3 } } } }, {},
                 "'window' needs x and y inside it" },
             { { { "execute", "click" },
                   { "arguments", { { "window", true }, { "x", 1 }, { "y", 1 } } } },
                 {}, "'window' must be a window id or a title" },
             { { { "execute", "click" },
                   { "arguments", { { "window", "" }, { "x", 1 }, { "y", 1 } } } },
                 {}, "'window' must be a window id or a title" },
         }) {
        FakeTarget target;
        target.windows = three_windows();
        CommandDispatcher d(target, inline_post());
        json reply = d.handle(c.request);
        // An empty event list marks a row that must be refused, so a row that succeeds has to list
        // at least one event.
        if (c.events.empty()) {
            ASSERT_TRUE(reply.contains("error")) << c.request << " -> " << reply;
            EXPECT_EQ(reply["error"]["class"], "InvalidArgument");
            // The text matters here and not only the class, since all these refusals share
            // InvalidArgument and would otherwise be indistinguishable.
            EXPECT_NE(reply["error"]["desc"].get<std::string>().find(c.error), std::string::npos)
                << reply;
            EXPECT_TRUE(target.inputs.empty()) << c.request;
            continue;
        }
        ASSERT_TRUE(reply.contains("return")) << c.request << " -> " << reply;
        ASSERT_EQ(target.inputs.size(), c.events.size()) << c.request;
        for (std::size_t i = 0; i < c.events.size(); ++i)
            EXPECT_TRUE(same(target.inputs[i], c.events[i])) << c.request << " event " << i;
    }
}

// The reply describes the window that was found, so a client that asked by title learns the id it
// can use from then on.
TEST(AutomationDispatch, WindowRequestsFindTheirWindowAndReturnIt)
{
    FakeTarget target;
    target.windows = three_windows();
    CommandDispatcher d(target, inline_post());
    json reply = call(d, "activate-window", { { "window", "Editor" } });
    EXPECT_EQ(reply["return"]["id"], 3) << reply;
    EXPECT_EQ(reply["return"]["rect"]["x"], 100);
    EXPECT_EQ(call(d, "raise-window", { { "window", 4 } })["return"]["title"], "Twin");
    EXPECT_EQ(call(d, "close-window", { { "window", 5 } })["return"]["id"], 5);
    // Compared as one list, so the order of the requests, their ids and their kinds are all
    // checked together.
    EXPECT_EQ(target.window_requests,
        (std::vector<std::pair<int, WindowRequest>> { { 3, WindowRequest::Activate },
            { 4, WindowRequest::Raise }, { 5, WindowRequest::Close } }));

    // Three ways not to name one window: no argument at all, a title that two windows share, and
    // an id that no window has.
    for (json args : { json::object(), json { { "window", "Twin" } }, json { { "window", 6 } } })
        EXPECT_EQ(call(d, "close-window", args)["error"]["class"], "InvalidArgument") << args;
    EXPECT_EQ(target.window_requests.size(), 3u) << "nothing more was asked";
}

// The reply quotes the character that stopped the text, so the caller can find it. The text goes
// through handle because two cases are not valid UTF-8, which the parser behind handle_line
// refuses.
TEST(AutomationDispatch, TypeNamesTheCharacterNoKeyTypesAndTypesNothing)
{
    struct Case {
        std::string text;
        const char* desc;
    };
    // A printable character is shown with its code point: the bytes C3 A9 decode to U+00E9. A
    // control character is named by code point alone. C3 announces a second byte, so at the end of
    // the text, or before '(', it is reported as a bare byte.
    for (const auto& c : std::vector<Case> {
             { "caf\xC3\xA9", "no key types the character '\xC3\xA9' (U+00E9)" },
             { "ok \xE6\x97\xA5", "no key types the character '\xE6\x97\xA5' (U+65E5)" },
             { "a\x01", "no key types the character U+0001" },
             { "a\xC3", "no key types the byte 0xC3 (not UTF-8)" },
             { "\xC3(", "no key types the byte 0xC3 (not UTF-8)" },
         }) {
        FakeTarget target;
        CommandDispatcher d(target, inline_post());
        json reply = call(d, "type", { { "text", c.text } });
        EXPECT_EQ(reply["error"]["desc"], c.desc) << reply;
        // The letters before the bad character could have been typed, but the text is checked to
        // its end first, so a refusal never leaves half a word behind.
        EXPECT_TRUE(target.inputs.empty()) << c.desc;
    }
}

TEST(AutomationDispatch, TypingWithADelayWaitsBetweenCharacters)
{
    FakeTarget target;
    CommandDispatcher d(target, inline_post());
    // The steady clock never steps back, so a change of the system time during the test cannot
    // distort the measured wait.
    auto started = std::chrono::steady_clock::now();
    json reply = call(d, "type", { { "text", "aB" }, { "delay_ms", 60 } });
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(reply.contains("return")) << reply;
    // Two characters have one gap between them, hence one delay of 60 ms. Only the lower bound is
    // checked, so a slow machine cannot fail it.
    EXPECT_GE(took, std::chrono::milliseconds(60));
    ASSERT_EQ(target.inputs.size(), 4u);
    // The press and release of 'a' are events 0 and 1, which makes event 2 the press of 'B', with
    // the shift it needs.
    EXPECT_TRUE(same(target.inputs[2], InputEvent::key('B', 'B', ws::keys::mod_shift, true)));
    // The values just outside the allowed range on either side.
    for (int delay : { -1, CommandDispatcher::max_typing_delay_ms + 1 })
        EXPECT_EQ(call(d, "type", { { "text", "a" }, { "delay_ms", delay } })["error"]["class"],
            "InvalidArgument");
    // Still the four events from the first call: a bad delay is refused before the text is typed.
    EXPECT_EQ(target.inputs.size(), 4u);
}

TEST(AutomationDispatch, SlowTypingStopsWhenTheClientHasGone)
{
    // A client that asks for a long text typed slowly and hangs up must not
    // keep its place among the clients served for the whole text.
    FakeTarget target;
    CommandDispatcher d(target, inline_post());
    // Turns true as soon as the first character has reached the target, which acts out a client
    // that hangs up during the first pause.
    d.client_gone = [&] { return !target.inputs.empty(); };
    json reply = call(
        d, "type", { { "text", "abc" }, { "delay_ms", CommandDispatcher::max_typing_delay_ms } });
    EXPECT_EQ(reply["error"]["desc"], "the client has gone") << reply;
    // The press and release of 'a'. A key that went down has also come up, and neither 'b' nor 'c'
    // was started.
    EXPECT_EQ(target.inputs.size(), 2u);
}

// A client matches replies to requests by this id, so it has to come back with its type kept,
// string or number, and on errors as well as on successes.
TEST(AutomationDispatch, RequestIdIsEchoed)
{
    FakeTarget target;
    CommandDispatcher d(target, inline_post());
    json ok = d.handle({ { "execute", "list-windows" }, { "id", "abc" } });
    EXPECT_EQ(ok["id"], "abc");
    json bad = d.handle({ { "execute", "nope" }, { "id", 5 } });
    EXPECT_EQ(bad["id"], 5);
    EXPECT_TRUE(bad.contains("error"));
}

// Pins down the member names and the shape that clients read. Whole replies are compared, so a
// member that is added, renamed or dropped fails the test, while the order of members inside an
// object makes no difference.
TEST(AutomationDispatch, ListsWindowsAndProcesses)
{
    FakeTarget target;
    target.windows = { { 3, 1, "Spawnbar", { 50, 50, 300, 60 }, true } };
    // The region address goes out as a plain JSON number: 0x10000000 is 268435456. The second
    // process has no regions and must still show an empty list.
    target.processes
        = { { 1, 0, { "/bin/Spawnbar" }, "blocked", { { "malloc pool", 0x10000000, 4096 } } },
              { 2, 1, { "/bin/Glyphwork", "x" }, "running", {} } };
    CommandDispatcher d(target, inline_post());
    EXPECT_EQ(call(d, "list-windows")["return"],
        json::parse(R"([{"id":3,"owner":1,"title":"Spawnbar","active":true,
                             "rect":{"x":50,"y":50,"width":300,"height":60}}])"));
    EXPECT_EQ(call(d, "list-processes")["return"],
        json::parse(R"([{"pid":1,"parent":0,"arguments":["/bin/Spawnbar"],"state":"blocked",
                               "regions":[{"name":"malloc pool","address":268435456,"size":4096}]},
                              {"pid":2,"parent":1,"arguments":["/bin/Glyphwork","x"],"state":"running",
                               "regions":[]}])"));
}

TEST(AutomationDispatch, ScreenshotsWriteThePixelsAsPng)
{
    FakeTarget target;
    // One pixel gets a colour with three different channels, so a file with channels swapped or
    // rows mixed up would not read back equal.
    target.screen.row(1)[2] = 0xFFABCDEF;
    CommandDispatcher d(target, inline_post());
    std::string dir = ::testing::TempDir();
    // The process id in the name keeps test processes that run at the same time from writing over
    // each other's pictures.
    std::string screen_path = dir + "/automation_screen_" + std::to_string(getpid()) + ".png";
    json reply = call(d, "screenshot", { { "path", screen_path }, { "pointer", false } });
    EXPECT_EQ(reply["return"], (json { { "path", screen_path }, { "width", 4 }, { "height", 3 } }));
    // The request said false, and the target has to be told so.
    EXPECT_EQ(target.last_pointer, false);
    auto back = read_png(screen_path);
    // Stops here if the file could not be read, since the next line looks inside the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels, target.screen.pixels);

    std::string window_path = dir + "/automation_window_" + std::to_string(getpid()) + ".png";
    call(d, "screenshot", { { "path", window_path }, { "window", 7 } });
    back = read_png(window_path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels, target.window_image.pixels);

    // An unknown window is the caller's mistake and gives InvalidArgument; a path that cannot be
    // written is a failure of the work itself and gives GenericError.
    json missing = call(d, "screenshot", { { "path", window_path }, { "window", 8 } });
    EXPECT_EQ(missing["error"]["class"], "InvalidArgument");
    json unwritable = call(d, "screenshot", { { "path", "/nonexistent/dir/x.png" } });
    EXPECT_EQ(unwritable["error"]["class"], "GenericError");
    unlink(screen_path.c_str());
    unlink(window_path.c_str());
}

// The dispatcher leaves two functions with the target: one to run when it is idle, and one that
// tells whether anybody still waits. Either may be called after the request has ended, so the test
// tries both a wait that was given up and one that is answered.
TEST(AutomationDispatch, WaitIdleReturnsWhenTheTargetSaysSoOrTimesOut)
{
    FakeTarget target;
    CommandDispatcher d(target, inline_post());
    // Nothing runs the waiter during this call, so the 30 ms have to run out.
    json late = call(d, "wait-idle", { { "timeout_ms", 30 } });
    EXPECT_EQ(late["error"]["class"], "Timeout");
    ASSERT_EQ(target.idle_waiters.size(), 1u);
    // Given up: the target may forget the waiter, and running it is harmless.
    ASSERT_EQ(target.idle_wanted.size(), 1u);
    EXPECT_FALSE(target.idle_wanted[0]());
    // Runs after the request that registered it has returned, so it must not depend on anything
    // that lived only during that call.
    target.idle_waiters[0]();

    // Plays the kernel's part on a thread of its own, because the call below blocks until its
    // waiter is run. It looks for a second waiter, as the abandoned one still holds index 0, and
    // reads the lists only under the target's mutex because the other thread adds to them.
    std::thread kernel([&] {
        for (;;) {
            std::lock_guard lock(target.mutex);
            if (target.idle_waiters.size() == 2) {
                EXPECT_TRUE(target.idle_wanted[1]()); // still waited for
                target.idle_waiters[1]();
                target.idle_waiters[1](); // a second call must be harmless too
                return;
            }
        }
    });
    // The long timeout is only a limit: the call returns once the thread runs the waiter, and a
    // busy machine has time to get there.
    json idle = call(d, "wait-idle", { { "timeout_ms", 60000 } });
    kernel.join();
    EXPECT_EQ(idle, (json { { "return", json::object() } }));
}

// Work for the kernel goes through the function given to the constructor. Here that function only
// stores the work, so the dispatcher has to give up by itself and answer with a timeout.
TEST(AutomationDispatch, KernelThatNeverAnswersTimesOut)
{
    FakeTarget target;
    std::vector<std::function<void()>> parked;
    CommandDispatcher d(target, [&](std::function<void()> f) { parked.push_back(std::move(f)); });
    // Shortened so that the test does not sit out the usual limit.
    d.kernel_timeout = std::chrono::milliseconds(20);
    EXPECT_EQ(call(d, "list-windows")["error"]["class"], "Timeout");
    ASSERT_EQ(parked.size(), 1u);
    parked[0](); // the kernel runs it late: nothing is left dangling
}

// The nonzero status comes first, so the 0 after the second call shows that a missing status sets
// 0 and does not keep the 3.
TEST(AutomationDispatch, QuitPassesTheStatus)
{
    FakeTarget target;
    CommandDispatcher d(target, inline_post());
    EXPECT_TRUE(call(d, "quit", { { "status", 3 } }).contains("return"));
    EXPECT_EQ(target.quit_status, 3);
    EXPECT_TRUE(call(d, "quit").contains("return"));
    EXPECT_EQ(target.quit_status, 0);
}

// The names come from the dispatcher's own list, so a command that is listed but not handled is
// caught without the test keeping a second list.
TEST(AutomationDispatch, ListCommandsNamesEveryCommandItAccepts)
{
    FakeTarget target;
    CommandDispatcher d(target, inline_post());
    json names = call(d, "list-commands")["return"];
    ASSERT_TRUE(names.is_array());
    for (const auto& n : names) {
        // Nothing here runs the idle waiters, so wait-idle can only time out, and 1 ms keeps that
        // short.
        json args = n == "wait-idle" ? json { { "timeout_ms", 1 } } : json::object();
        json reply = call(d, n.get<std::string>(), args);
        // Other errors are fine: click without arguments gives InvalidArgument, which already
        // proves that the name is known.
        if (reply.contains("error"))
            EXPECT_NE(reply["error"]["class"], "CommandNotFound") << n;
    }
}

TEST(AutomationDispatch, BytesThatAreNotUtf8ComeOutReplaced)
{
    // Guests name their windows, regions and arguments as they like.
    const std::string bad = "A\xff\xc3(Z";
    // EF BF BD is U+FFFD, the replacement character. 0xFF gives one, and 0xC3 gives another
    // because '(' cannot continue it; the '(' itself is kept.
    const std::string replaced = "A\xef\xbf\xbd\xef\xbf\xbd(Z";
    FakeTarget target;
    target.windows = { { 3, 1, bad, { 0, 0, 10, 10 }, false } };
    target.processes = { { 1, 0, { bad }, "running", { { bad, 0x1000, 4096 } } } };
    CommandDispatcher d(target, inline_post());
    // Goes through the text form and back: json::parse throws on bytes that are not UTF-8, so
    // getting past this line already shows that the reply was valid.
    json windows = json::parse(d.handle_line(R"({"execute":"list-windows"})"));
    EXPECT_EQ(windows["return"][0]["title"], replaced);
    json processes = json::parse(d.handle_line(R"({"execute":"list-processes"})"));
    EXPECT_EQ(processes["return"][0]["arguments"][0], replaced);
    EXPECT_EQ(processes["return"][0]["regions"][0]["name"], replaced);
    // The line itself may carry such bytes back, in an id or an argument.
    json echoed = json::parse(d.handle_line("{\"execute\":\"nope\",\"id\":\"" + bad + "\"}"));
    EXPECT_EQ(echoed["error"]["class"], "ParseError") << "the parser refuses them as input";
}

// The depth is counted on the raw text, before a parser could follow it down. The cases cover
// arrays, objects, a line that never closes, both sides of the limit, and brackets that only look
// like nesting.
TEST(AutomationDispatch, DeepNestingIsRefusedBeforeParsing)
{
    // Puts the nesting in the id. Depth 2 with square brackets gives an id of [[1]], and with the
    // request object around it the line is three levels deep.
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string line = R"({"execute":"list-commands","id":)";
        for (int i = 0; i < depth; ++i)
            line += open;
        line += "1";
        for (int i = 0; i < depth; ++i)
            line += close;
        return line + "}";
    };
    struct Case {
        std::string line;
        bool refused;
    };
    const int limit = CommandDispatcher::max_nesting;
    // With depth limit the request object makes limit + 1 levels, which is refused; with limit - 1
    // it is exactly at the limit and passes. In the last case the escaped quote does not end the
    // string, so the brackets after it still count as text.
    for (const auto& c : std::vector<Case> {
             { nested(85000, "[", "]"), true },
             { nested(85000, R"({"a":)", "}"), true },
             { std::string(85000, '['), true }, // never closed
             { nested(limit, "[", "]"), true }, // the request object is one level
             { nested(limit - 1, "[", "]"), false },
             // Brackets inside strings are text.
             { R"({"execute":"list-commands","id":")" + std::string(85000, '[') + "\"}", false },
             { R"({"execute":"list-commands","id":"\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})",
                 false },
         }) {
        FakeTarget target;
        CommandDispatcher d(target, inline_post());
        json reply = json::parse(d.handle_line(c.line));
        if (c.refused) {
            // Only the start of the line is printed, because some of these lines are hundreds of
            // thousands of characters long.
            EXPECT_EQ(reply["error"]["class"], "ParseError") << c.line.substr(0, 80);
            // The class alone would prove little for the line that never closes, which is a
            // ParseError anyway; the word shows that the depth check was what refused it.
            EXPECT_NE(reply["error"]["desc"].get<std::string>().find("nested"), std::string::npos);
        } else {
            EXPECT_TRUE(reply.contains("return")) << c.line.substr(0, 80) << " -> " << reply;
        }
    }
}
