// The window server end to end: a guest client makes windows through the
// real calls; the test drives input through the automation channel and
// checks the records the client read (it prints them) and the pixels on the
// screen.

#include "SystemUnderTest.h"
#include "automation/PngFile.h"
#include "winserver/FrameStyle.h"

#include <gtest/gtest.h>

using e2e::SystemUnderTest;
using spawn::ws::FrameStyle;

namespace {

// The client's window, as it opens it by default.
constexpr int window_x = 100, window_y = 100, window_width = 200, window_height = 120;

// Packs the low byte of x into red, the low byte of y into green and a fixed 0x80 into blue, so
// pattern(10, 20) is 0x0A1480. Width and height stay below 256, so no two pixels of the window
// share a colour, and shifted or swapped axes show up as wrong pixels. The top byte stays 0, which
// is why the comparisons mask it off.
uint32_t pattern(int x, int y)
{
    return uint32_t((x & 0xff) << 16 | (y & 0xff) << 8 | 0x80);
}

// Returns the client's records that have come since the last call. Tests also call it just to drop
// what has piled up, so the next check sees only the records of its own input. Call wait_idle
// first, or records still on their way fall into the wrong batch.
std::vector<std::string> client_lines(SystemUnderTest& system)
{
    return system.new_output_lines("client(");
}

} // namespace

TEST(WindowServerEndToEnd, PaintedPatternReachesTheScreenPixelForPixel)
{
    SystemUnderTest system({ "/tests/window_client" });
    // A fatal assertion in a helper only leaves that helper; this wrapper makes it end the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(system.expect_windows(
        { { .title = "Window client", .owner = 1, .rect = { { 100, 100, 200, 120 } } } }));

    std::string window_shot = system.temporary_path("window.png");
    system.execute("screenshot", { { "path", window_shot }, { "window", 1 } });
    auto content = spawn::automation::read_png(window_shot);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->width, window_width);
    ASSERT_EQ(content->height, window_height);
    // Mismatches are counted and checked once, so a bad picture gives one failure rather than up
    // to 24000.
    int wrong = 0;
    for (int y = 0; y < window_height; ++y)
        for (int x = 0; x < window_width; ++x)
            wrong += (content->at(x, y) & 0xffffff) != pattern(x, y);
    EXPECT_EQ(wrong, 0);

    // On the screen: the same pixels, opaque although the client wrote alpha
    // 0, at the window's rect, with the server's frame around it.
    std::string screen_shot = system.temporary_path("screen.png");
    system.execute("screenshot", { { "path", screen_shot }, { "pointer", false } });
    auto screen = spawn::automation::read_png(screen_shot);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width, 1024);
    EXPECT_EQ(screen->height, 768);
    wrong = 0;
    for (int y = 0; y < window_height; ++y)
        for (int x = 0; x < window_width; ++x)
            wrong += (screen->at(window_x + x, window_y + y) & 0xffffff) != pattern(x, y);
    EXPECT_EQ(wrong, 0);
    // This point is well right of the window, which ends at x = 300, so it samples the background
    // that the title bar must differ from.
    uint32_t desktop = screen->at(900, 30);
    uint32_t title_bar = screen->at(window_x + 40, window_y - FrameStyle::separator - 3);
    EXPECT_NE(title_bar, desktop);
    EXPECT_NE(screen->at(window_x - 1, window_y + 50), screen->at(window_x, window_y + 50));
}

// The numbers in a press or release record are the window, x, y, the button that changed and the
// mask of buttons held after the change. A release of the only held button therefore ends in 0.
TEST(WindowServerEndToEnd, ButtonsBecomeRecordsInWindowCoordinates)
{
    SystemUnderTest system({ "/tests/window_client" });
    client_lines(system);
    struct {
        int button;
        const char* down;
        const char* up;
    } cases[] = {
        { 1, "client(1) down 1 50 70 1 1", "client(1) up 1 50 70 1 0" },
        { 2, "client(1) down 1 50 70 2 2", "client(1) up 1 50 70 2 0" },
        { 4, "client(1) down 1 50 70 4 4", "client(1) up 1 50 70 4 0" },
    };
    // Only the first click has to bring the pointer to the spot, which adds a move record. The
    // later clicks land on the same point and give just down and up.
    bool first = true;
    for (auto& c : cases) {
        system.click(window_x + 50, window_y + 70, c.button);
        system.wait_idle();
        auto lines = client_lines(system);
        std::vector<std::string> expected;
        if (first)
            expected.push_back("client(1) move 1 50 70 0 0");
        expected.push_back(c.down);
        expected.push_back(c.up);
        EXPECT_EQ(lines, expected) << "button " << c.button;
        first = false;
    }

    // Holding one button while pressing another: "buttons" holds both.
    system.execute("pointer-press", { { "button", 1 } });
    // The pointer still rests at (50, 70) from the clicks. The mask goes 1, then 1 | 2 = 3, then
    // back to 1 and 0, as the second button is let go first.
    system.execute("pointer-press", { { "button", 2 } });
    system.execute("pointer-release", { { "button", 2 } });
    system.execute("pointer-release", { { "button", 1 } });
    system.wait_idle();
    EXPECT_EQ(client_lines(system),
        (std::vector<std::string> { "client(1) down 1 50 70 1 1", "client(1) down 1 50 70 2 3",
            "client(1) up 1 50 70 2 1", "client(1) up 1 50 70 1 0" }));
}

TEST(WindowServerEndToEnd, CursorTrackingDeliversMovesOutsideTheWindow)
{
    SystemUnderTest system({ "/tests/window_client" });
    client_lines(system);
    system.move(window_x + 10, window_y + 10);
    system.move(700, 600); // outside, not tracking: nothing for the client
    system.wait_idle();
    EXPECT_EQ(client_lines(system), (std::vector<std::string> { "client(1) move 1 10 10 0 0" }));

    system.execute("key", { { "character", "t" } }); // the client turns tracking on
    system.wait_idle();
    // Drops the records of the key itself, which would otherwise stand before the moves.
    client_lines(system);
    system.move(710, 610);
    system.move(20, 30);
    system.wait_idle();
    // Positions are relative to the content's corner at (100, 100): 710 - 100 = 610 and 610 - 100
    // = 510, while (20, 30) gives -80 and -70. Coordinates must therefore stay signed.
    EXPECT_EQ(client_lines(system),
        (std::vector<std::string> {
            "client(1) move 1 610 510 0 0", "client(1) move 1 -80 -70 0 0" }));

    system.execute("key", { { "character", "u" } }); // and off again
    system.wait_idle();
    client_lines(system);
    system.move(650, 650);
    system.wait_idle();
    EXPECT_TRUE(client_lines(system).empty());
}

TEST(WindowServerEndToEnd, KeysCarryCharacterCodeAndModifiers)
{
    SystemUnderTest system({ "/tests/window_client" });
    client_lines(system);
    system.execute("key", { { "character", "a" } });
    system.execute("key", { { "character", "A" } });
    system.execute("key-press", { { "keycode", 200 }, { "modifiers", 6 } });
    system.wait_idle();
    // A key record ends in character, keycode and modifiers. "a" and "A" share keycode 65 and
    // differ in character (97 and 65) and modifiers. The last key is given by keycode alone, so
    // its character is 0, and it has no keyup because it is never released.
    EXPECT_EQ(client_lines(system),
        (std::vector<std::string> { "client(1) keydown 1 97 65 0", "client(1) keyup 1 97 65 0",
            "client(1) keydown 1 65 65 1", "client(1) keyup 1 65 65 1",
            "client(1) keydown 1 0 200 6" }));
}

TEST(WindowServerEndToEnd, PressesActivateAndRecordsReachOnlyTheOwner)
{
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120", "First", "pair" });
    system.wait_idle();
    auto windows = system.execute("list-windows");
    ASSERT_EQ(windows.size(), 2u);
    int second_x = windows[1]["rect"]["x"];
    EXPECT_EQ(second_x, 340);
    EXPECT_EQ(windows[1]["owner"], 2);
    // The second window starts out active, so the click on the first one has to move the
    // activation over.
    EXPECT_EQ(windows[1]["active"], true);
    client_lines(system);

    system.click(window_x + 5, window_y + 5);
    system.wait_idle();
    auto lines = client_lines(system);
    // Looks for a line anywhere in the batch, so neither the order of the two clients' records nor
    // additional ones, such as moves, matter.
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("client(2) deactivated 2")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("client(1) activated 1")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("client(1) down 1 5 5 1 1")) << ::testing::PrintToString(lines);
    for (auto& line : lines)
        if (line.find(" down ") != std::string::npos || line.find(" up ") != std::string::npos)
            EXPECT_EQ(line.rfind("client(1)", 0), 0u) << line;

    // Keys go to the active window only.
    system.execute("key", { { "character", "x" } });
    system.wait_idle();
    EXPECT_EQ(client_lines(system),
        (std::vector<std::string> {
            "client(1) keydown 1 120 88 0", "client(1) keyup 1 120 88 0" }));
}

TEST(WindowServerEndToEnd, DraggingTheTitleBarMovesTheWindow)
{
    SystemUnderTest system({ "/tests/window_client" });
    client_lines(system);
    spawn::ws::Rect content { window_x, window_y, window_width, window_height };
    auto bar = FrameStyle::title_bar_rect(content);
    system.move(bar.x + 30, bar.y + bar.height / 2);
    system.execute("pointer-press");
    // Moves by (100, 80) from the point where the bar was grabbed; the window must shift by just
    // that, to (200, 180).
    system.move(bar.x + 130, bar.y + bar.height / 2 + 80);
    system.execute("pointer-release");
    system.wait_idle();
    auto windows = system.execute("list-windows");
    EXPECT_EQ(windows[0]["rect"]["x"], window_x + 100);
    EXPECT_EQ(windows[0]["rect"]["y"], window_y + 80);
    for (auto& line : client_lines(system))
        EXPECT_EQ(line.find(" down "), std::string::npos)
            << "a frame press reached the client: " << line;

    // The client's own calls move and rename it too.
    system.execute("key", { { "character", "m" } });
    system.execute("key", { { "character", "r" } });
    system.wait_idle();
    windows = system.execute("list-windows");
    // 100 from the drag plus 10 from the client's own move on "m".
    EXPECT_EQ(windows[0]["rect"]["x"], window_x + 110);
    EXPECT_EQ(windows[0]["title"], "Renamed");
}

TEST(WindowServerEndToEnd, TheCloseBoxAsksTheOwnerToClose)
{
    SystemUnderTest system({ "/tests/window_client" });
    client_lines(system);
    auto box = FrameStyle::close_box_rect({ window_x, window_y, window_width, window_height });
    system.click(box.x + box.width / 2, box.y + box.height / 2);
    // The client answers by ending; the host ends with its status.
    EXPECT_EQ(system.wait_for_exit(), 0);
    // The whole list is compared, so the click on the box must not show up as a move, down or up
    // record either.
    EXPECT_EQ(client_lines(system), (std::vector<std::string> { "client(1) close 1" }));
}

TEST(WindowServerEndToEnd, ProcessesListTheirNamedRegions)
{
    SystemUnderTest system({ "/tests/window_client" });
    auto processes = system.execute("list-processes");
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0]["pid"], 1);
    EXPECT_EQ(processes[0]["arguments"], (nlohmann::json { "/tests/window_client" }));
    EXPECT_EQ(processes[0]["state"], "waiting (select)");
    std::vector<std::string> names;
    for (auto& region : processes[0]["regions"])
        names.push_back(region["name"]);
    // Regions are searched by name, so their order and any further regions don't matter.
    EXPECT_NE(std::find(names.begin(), names.end(), "malloc pool"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "backing store 1"), names.end());
    EXPECT_EQ(system.quit(5), 5);
}

TEST(WindowServerEndToEnd, NamesThatAreNotUtf8AreListedWithReplacementCharacters)
{
    // The window's title and the program's argument are bytes the guest
    // chose; the listings stay valid JSON and the host goes on.
    const std::string bad = "Bad\xff\xfe name";
    // The bytes 0xFF and 0xFE can't occur in UTF-8, and each becomes its own U+FFFD, encoded as EF
    // BF BD. The space after the last escape matters: a hex escape swallows every hex digit that
    // follows it.
    const std::string replaced = "Bad\xef\xbf\xbd\xef\xbf\xbd name";
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120", bad });
    auto windows = system.execute("list-windows");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["title"], replaced);
    auto processes = system.execute("list-processes");
    ASSERT_EQ(processes.size(), 1u);
    // The program's path is argument 0, so the title is argument 5. The size is asserted first
    // because the next line indexes that far.
    ASSERT_EQ(processes[0]["arguments"].size(), 6u);
    EXPECT_EQ(processes[0]["arguments"][5], replaced);
    EXPECT_EQ(system.quit(3), 3);
}
