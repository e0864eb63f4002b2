// The toolkit end to end: a program built on gui/ runs on the real window
// server; the test drives the pointer and the keyboard through the
// automation channel and checks what the widgets and windows received.

#include "SystemUnderTest.h"
#include "automation/PngFile.h"
#include "winserver/FrameStyle.h"

#include <gtest/gtest.h>

using e2e::SystemUnderTest;
using spawn::ws::FrameStyle;

namespace {

using Lines = std::vector<std::string>;

// The probe's window on the screen, and its child in window coordinates.
constexpr int window_x = 50, window_y = 50, window_width = 300, window_height = 60;
constexpr int child_x = 60, child_y = 5;

Lines probe_lines(SystemUnderTest& system)
{
    system.wait_idle();
    return system.new_output_lines("probe ");
}

} // namespace

TEST(ToolkitEndToEnd, TheWindowOpensTitledAtItsRectAndPaintsItsWidgets)
{
    SystemUnderTest system({ "/tests/toolkit_probe" });
    nlohmann::json windows;
    ASSERT_NO_FATAL_FAILURE(system.expect_windows(
        { { .title = "Toolkit probe",
              .rect = { { window_x, window_y, window_width, window_height } } },
            { .title = "Other" } },
        &windows));

    std::string shot = system.temporary_path("window.png");
    system.execute("screenshot", { { "path", shot }, { "window", windows[0]["id"] } });
    auto content = spawn::automation::read_png(shot);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->width, window_width);
    int wrong = 0;
    for (int y = 0; y < window_height; ++y) {
        for (int x = 0; x < window_width; ++x) {
            bool in_child = x >= child_x && x < child_x + 50 && y >= child_y && y < child_y + 50;
            uint32_t expected = in_child ? 0x204080 : 0xC0C0C0;
            wrong += (content->at(x, y) & 0xffffff) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ToolkitEndToEnd, APressReachesTheChildInItsCoordinatesAndFocusesIt)
{
    SystemUnderTest system({ "/tests/toolkit_probe" });
    probe_lines(system);
    // The second window is on top: the press activates this one first. The
    // focus change is posted and arrives in the batch after the press.
    system.execute(
        "pointer-press", { { "button", 1 }, { "x", window_x + 70 }, { "y", window_y + 20 } });
    EXPECT_EQ(probe_lines(system),
        (Lines { "probe child move 10 15 none 0", "probe other deactivated",
            "probe window activated", "probe child down 10 15 left 1", "probe child focusin" }));
    // The tracking child hears the release first, then as the widget under the cursor.
    system.execute("pointer-release", { { "button", 1 } });
    EXPECT_EQ(probe_lines(system),
        (Lines { "probe child up 10 15 left 0", "probe child up 10 15 left 0" }));
}

TEST(ToolkitEndToEnd, TheTrackingChildFollowsTheCursorOutsideItself)
{
    SystemUnderTest system({ "/tests/toolkit_probe" });
    probe_lines(system);
    system.execute(
        "pointer-press", { { "button", 1 }, { "x", window_x + 70 }, { "y", window_y + 20 } });
    probe_lines(system);
    system.move(window_x + 200, window_y + 20);
    system.execute("pointer-release", { { "button", 1 } });
    EXPECT_EQ(probe_lines(system),
        (Lines { "probe child move 140 15 none 1", "probe main move 200 20 none 1",
            "probe child up 140 15 left 0", "probe main up 200 20 left 0" }));

    // Tracking is off again: a move far outside reaches nobody.
    system.move(700, 600);
    EXPECT_EQ(probe_lines(system), Lines {});
}

TEST(ToolkitEndToEnd, TheMiddleButtonAndMovesReachTheMainWidget)
{
    SystemUnderTest system({ "/tests/toolkit_probe" });
    probe_lines(system);
    system.click(window_x + 250, window_y + 20, 4);
    system.click(window_x + 251, window_y + 21, 2);
    EXPECT_EQ(probe_lines(system),
        (Lines { "probe main move 250 20 none 0", "probe other deactivated",
            "probe window activated", "probe main down 250 20 middle 4",
            "probe main up 250 20 middle 0", "probe main move 251 21 none 0",
            "probe main down 251 21 right 2", "probe main up 251 21 right 0" }));
}

TEST(ToolkitEndToEnd, KeysReachTheFocusedWidgetWithTextAndModifiers)
{
    SystemUnderTest system({ "/tests/toolkit_probe" });
    probe_lines(system);
    // Active, but no focused widget yet: dropped.
    system.click(window_x + 250, window_y + 20);
    probe_lines(system);
    system.execute("key", { { "character", "x" } });
    EXPECT_EQ(probe_lines(system), Lines {});

    system.click(window_x + 70, window_y + 20);
    probe_lines(system);
    system.execute("key-press", { { "keycode", 42 }, { "modifiers", 5 } });
    system.execute("key", { { "character", "a" } });
    EXPECT_EQ(probe_lines(system),
        (Lines { "probe child keydown key 42 text (null) mods 101",
            "probe child keydown key 65 text a mods 000",
            "probe child keyup key 65 text a mods 000" }));
}

TEST(ToolkitEndToEnd, ActivationMovesBetweenTheWindows)
{
    SystemUnderTest system({ "/tests/toolkit_probe" });
    probe_lines(system);
    system.click(window_x + 250, window_y + 20);
    EXPECT_EQ(probe_lines(system),
        (Lines { "probe main move 250 20 none 0", "probe other deactivated",
            "probe window activated", "probe main down 250 20 left 1",
            "probe main up 250 20 left 0" }));
    // The other window has no widgets: only its activation is heard.
    system.click(550, 450);
    EXPECT_EQ(probe_lines(system), (Lines { "probe window deactivated", "probe other activated" }));
}

TEST(ToolkitEndToEnd, TheCloseBoxEndsTheLoopWithZero)
{
    SystemUnderTest system({ "/tests/toolkit_probe" });
    probe_lines(system);
    auto box = FrameStyle::close_box_rect({ window_x, window_y, window_width, window_height });
    system.click(box.x + box.width / 2, box.y + box.height / 2);
    EXPECT_EQ(system.wait_for_exit(), 0);
    EXPECT_EQ(system.new_output_lines("probe "),
        (Lines { "probe other deactivated", "probe window activated", "probe window close",
            "probe exit 0" }));
}
