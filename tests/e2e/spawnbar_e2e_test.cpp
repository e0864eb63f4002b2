// Spawnbar end to end: /bin/Spawnbar booted headless and used as a person
// would, through the automation channel (pointer, keys, screenshots, the
// window and process lists) and the debug console.

#include "ButtonFace.h"
#include "HostRun.h"
#include "SystemRoot.h"
#include "SystemUnderTest.h"
#include "automation/PngFile.h"
#include "winserver/FrameStyle.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using e2e::SystemUnderTest;
using spawn::ws::FrameStyle;
using spawn::ws::Image;

namespace {

namespace fs = std::filesystem;

// Boots a fresh headless system for nearly each test, presses the launch buttons through the
// automation channel, and judges the result from window pixels, the process and window lists, and
// console text. The constants and the button table hold the expected layout, and the helpers turn
// them into screen points, expected faces and console patterns. A launch test clicks, waits for
// the program's start line to learn its pid, then looks that pid up in the lists. Two tests
// instead run the host to its end with an injected failure and check its status and error output.
// The last test compares a cropped screenshot with stored pictures.
constexpr int window_x = 50, window_y = 50, window_width = 300, window_height = 60;
constexpr int button_size = 50, button_y = 5;
// What the main widget paints where the buttons leave its pixels.
constexpr uint32_t strip_background = 0xC0C0C0;

// The x is relative to the window's content, not to the screen; screen_x() adds the window's own
// position.
struct LaunchButton {
    const char* program;
    const char* path;
    const char* icon;
    int x;
};
// Buttons are 50 wide and start 55 apart, which leaves 5 pixels of strip between neighbours.
// Several tests pick entries by index, so a change of order changes which program they start.
constexpr LaunchButton launch_buttons[] = {
    { "Shellwin", "/bin/Shellwin", "/res/icons/Shellwin.rgb", 5 },
    { "Glyphwork", "/bin/Glyphwork", "/res/icons/Glyphwork.rgb", 60 },
    { "uiprobe", "/bin/uiprobe", "/res/icons/generic.rgb", 115 },
};

// Screen coordinates of a point inside a button (its centre by default).
int screen_x(const LaunchButton& button, int x = button_size / 2)
{
    return window_x + button.x + x;
}
// All buttons share one row, so no button is needed here: the default gives 50 + 5 + 25 = 80.
int screen_y(int y = button_size / 2)
{
    return window_y + button_y + y;
}

// Reads from the source tree's root, not from a root a test may have altered, so the expected icon
// is available even where the booted system lacks it. On failure the test is marked failed and a
// 32 by 32 image is returned, so the caller never dereferences an empty optional.
Image icon_of(const LaunchButton& button)
{
    auto icon = e2e::read_raw_icon(std::string(SPAWN_ROOT_PATH) + button.icon, 32, 32);
    EXPECT_TRUE(icon) << button.icon;
    return icon ? *icon : Image(32, 32);
}

// Goes through a PNG file whose name is the same on each call; the pixels are read into memory
// before returning, so images from earlier calls stay usable. The fallback image has the window's
// size, which keeps later pixel lookups within its bounds after a failed read.
Image window_content(SystemUnderTest& system, int window_id = 1)
{
    std::string path = system.temporary_path("window.png");
    system.execute("screenshot", { { "path", path }, { "window", window_id } });
    auto image = spawn::automation::read_png(path);
    EXPECT_TRUE(image);
    return image ? *image : Image(window_width, window_height);
}

// Builds the whole expected face and compares it at the button's place in the content. The strip
// colour is passed along because a face does not paint all of its square. Without an icon a null
// pointer is handed over, and the empty Image is not used.
void expect_face(const Image& content, const LaunchButton& button, bool pressed, bool with_icon)
{
    Image icon = with_icon ? icon_of(button) : Image();
    Image expected = e2e::expected_button_face(
        button_size, button_size, pressed, with_icon ? &icon : nullptr, strip_background);
    std::string first;
    EXPECT_EQ(e2e::count_different_pixels(content, button.x, button_y, expected, &first), 0)
        << button.program << (pressed ? " pressed" : " raised") << ": first difference " << first;
}

int count_matches(const std::string& text, const std::string& pattern)
{
    // The regex needs a name of its own: the iterators refer to it while they walk the text, so a
    // temporary would not do.
    std::regex expression(pattern);
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), expression), {}));
}

// The start line every launched program writes; returns its pid once the
// program has gone quiet, so its window exists. Generous: a loaded machine
// may take seconds.
int wait_for_start(SystemUnderTest& system, const LaunchButton& button, int nth = 1)
{
    // The pattern itself demands argc 1 and 0 environment strings. A program started with anything
    // more never matches, and shows up as a timeout here rather than as a wrong value later.
    std::string line = std::string(button.program) + R"(\((\d+)\) started: argc 1 ")" + button.path
        + R"(", 0 environment strings)";
    // 2000 rounds with a 10 ms sleep give at least 20 seconds. Each round scans the console text
    // from the beginning, so nth counts starts since boot, not since this call.
    for (int i = 0; i < 2000; ++i) {
        std::string text = system.console();
        std::regex expression(line);
        int seen = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
             it != std::sregex_iterator(); ++it) {
            if (++seen == nth) {
                system.wait_idle();
                return std::stoi((*it)[1]);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Marks the test failed but lets it run on, so callers get -1 and must cope with it; process()
    // finds no entry for that pid and returns null.
    ADD_FAILURE() << button.program << " did not start (" << nth << ")\n" << system.console();
    return -1;
}

// Gives a JSON null when no process has this pid, so callers check is_null() before they read
// fields.
nlohmann::json process(SystemUnderTest& system, int pid)
{
    for (auto& entry : system.execute("list-processes"))
        if (entry["pid"] == pid)
            return entry;
    return nullptr;
}

// Keeps the order of list-windows, and is empty when no window has exactly this title.
std::vector<nlohmann::json> windows_titled(SystemUnderTest& system, const std::string& title)
{
    std::vector<nlohmann::json> found;
    for (auto& window : system.execute("list-windows"))
        if (window["title"] == title)
            found.push_back(window);
    return found;
}

// Idle here does not prove that a launched program is up; tests that need its pid or window call
// wait_for_start() afterwards.
void click_button(SystemUnderTest& system, const LaunchButton& button)
{
    system.click(screen_x(button), screen_y());
    system.wait_idle();
}

} // namespace

TEST(Spawnbar, OpensItsActiveWindowTitledSpawnbarAtItsPlace)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    // A fatal failure inside a helper only leaves the helper, so the macro is what stops this test
    // as well.
    ASSERT_NO_FATAL_FAILURE(system.expect_windows({ { .title = "Spawnbar",
        .owner = 1,
        .active = true,
        .rect = { { window_x, window_y, window_width, window_height } } } }));
    auto processes = system.execute("list-processes");
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0]["arguments"], (nlohmann::json { "/bin/Spawnbar" }));
}

// Checks the window's own picture first and then uses it as the yardstick for the screen. The
// probed columns are the edges of each gap: 55 is the first one after Shellwin (5 + 50) and 59 the
// last before Glyphwork at 60. Row 30 runs through the buttons, which cover rows 5 to 54, so a
// button that is too wide or misplaced would show there.
TEST(Spawnbar, ButtonsShowTheirRaisedFacesAndIconsPixelForPixel)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    Image content = window_content(system);
    ASSERT_EQ(content.width, window_width);
    ASSERT_EQ(content.height, window_height);
    for (auto& button : launch_buttons)
        expect_face(content, button, false, true);
    // The strip itself around and between the buttons.
    for (int x : { 0, 4, 55, 59, 110, 114, 165, 299 })
        EXPECT_EQ(content.at(x, 30) & 0xffffff, strip_background) << "column " << x;

    // The same pixels on the screen, inside the window's frame.
    std::string path = system.temporary_path("screen.png");
    // The pointer is left out because it could cover some of the pixels compared below.
    system.execute("screenshot", { { "path", path }, { "pointer", false } });
    auto screen = spawn::automation::read_png(path);
    ASSERT_TRUE(screen);
    // Mismatches are counted and reported once, as up to 18000 separate failures would be
    // unreadable. The masks drop the top byte, so only the colour has to agree.
    int wrong = 0;
    for (int y = 0; y < window_height; ++y)
        for (int x = 0; x < window_width; ++x)
            wrong += (screen->at(window_x + x, window_y + y) & 0xffffff)
                != (content.at(x, y) & 0xffffff);
    EXPECT_EQ(wrong, 0);
}

// Each round presses, drags away and releases within the same system, so a round must leave no
// button held for the next. From Shellwin's centre at (80, 80) the drag ends at (280, 230), well
// below the window's bottom edge at 110.
TEST(Spawnbar, HeldButtonShowsPressedAndAReleaseOutsideItStartsNothing)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    for (auto& button : launch_buttons) {
        SCOPED_TRACE(button.program);
        system.execute(
            "pointer-press", { { "button", 1 }, { "x", screen_x(button) }, { "y", screen_y() } });
        system.wait_idle();
        Image held = window_content(system);
        // Both loops take references into the same array, so comparing addresses tells which
        // button is held. The others must stay raised meanwhile.
        for (auto& other : launch_buttons)
            expect_face(held, other, &other == &button, true);

        // Dragged off the button (and off the window): raised again while held.
        system.move(screen_x(button) + 200, screen_y() + 150);
        system.wait_idle();
        expect_face(window_content(system), button, false, true);

        // No position is given, so the release happens where the drag left the pointer.
        system.execute("pointer-release", { { "button", 1 } });
        system.wait_idle();
        expect_face(window_content(system), button, false, true);
        EXPECT_EQ(system.execute("list-processes").size(), 1u);
        EXPECT_EQ(system.execute("list-windows").size(), 1u);
    }
    // The lists above show only the moment they were taken. The console also reveals a program
    // that started and ended in between.
    EXPECT_EQ(system.console().find("started"), std::string::npos) << system.console();
}

// Spawnbar itself gets an extra argument and a HOME variable, so that there is something it could
// wrongly pass on; the pattern in wait_for_start() then proves that neither arrives. Windows from
// earlier rounds stay open, so the later buttons must remain uncovered for their clicks to land.
TEST(Spawnbar, EachButtonStartsItsProgramWithOnlyItsPathAndNoEnvironment)
{
    SystemUnderTest system({ "/bin/Spawnbar", "ignored-argument" }, { "--env", "HOME=/" });
    for (auto& button : launch_buttons) {
        SCOPED_TRACE(button.program);
        click_button(system, button);
        int pid = wait_for_start(system, button);
        auto entry = process(system, pid);
        // Also stops the test when wait_for_start() gave up and returned -1.
        ASSERT_FALSE(entry.is_null());
        EXPECT_EQ(entry["arguments"], (nlohmann::json { button.path }));
        EXPECT_EQ(entry["parent"], 1);
        auto windows = windows_titled(system, button.program);
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0]["owner"], pid);
    }
    // Spawnbar's own window stays, and still answers: a click starts another.
    EXPECT_EQ(windows_titled(system, "Spawnbar").size(), 1u);
    // Spawnbar and the three programs it started.
    EXPECT_EQ(system.execute("list-processes").size(), 4u);
}

TEST(Spawnbar, TwoClicksStartTwoInstances)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    auto& probe = launch_buttons[2];
    // Both clicks come before any wait for a start, so the second is made without first making
    // sure that the first program is up.
    click_button(system, probe);
    click_button(system, probe);
    int first = wait_for_start(system, probe, 1);
    int second = wait_for_start(system, probe, 2);
    EXPECT_NE(first, second);
    auto windows = windows_titled(system, "uiprobe");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_NE(windows[0]["owner"], windows[1]["owner"]);
}

TEST(Spawnbar, ButtonWhoseIconFileIsMissingPaintsNoIconAndStillStartsItsProgram)
{
    // The root is declared before the system and therefore destroyed after it, so it outlives the
    // system booted from it.
    e2e::SystemRoot root({ "/res/icons/Glyphwork.rgb" });
    SystemUnderTest system({ "/bin/Spawnbar" }, { "--root", root.path() });
    Image content = window_content(system);
    expect_face(content, launch_buttons[0], false, true);
    expect_face(content, launch_buttons[1], false, false);
    expect_face(content, launch_buttons[2], false, true);
    EXPECT_NE(system.console().find("/res/icons/Glyphwork.rgb"), std::string::npos);

    click_button(system, launch_buttons[1]);
    int pid = wait_for_start(system, launch_buttons[1]);
    // With no such window, at(0) throws, which the test framework reports as a failure instead of
    // reading past the end.
    EXPECT_EQ(windows_titled(system, "Glyphwork").at(0)["owner"], pid);
}

TEST(Spawnbar, EndedChildIsReportedOnTheConsoleAndReaped)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    click_button(system, launch_buttons[0]);
    int pid = wait_for_start(system, launch_buttons[0]);
    system.execute("type", { { "text", "exit\n" } }); // Shellwin has the focus
    system.wait_idle();
    // The two lines must follow each other directly, and the captured number is the pid that
    // waitpid() returned.
    auto reaped = system.wait_for_console(
        R"(Spawnbar\(1\) Got SIGCHLD\nSpawnbar\(1\) waitpid\(\) returned (\d+)\n)");
    ASSERT_FALSE(reaped.empty());
    EXPECT_EQ(std::stoi(reaped[1]), pid);
    system.wait_idle();
    auto processes = system.execute("list-processes");
    ASSERT_EQ(processes.size(), 1u) << processes.dump();
    EXPECT_EQ(processes[0]["pid"], 1);
    EXPECT_TRUE(windows_titled(system, "Shellwin").empty());
}

TEST(Spawnbar, TwoChildrenEndingOneAfterTheOtherAreEachReaped)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    click_button(system, launch_buttons[0]);
    click_button(system, launch_buttons[0]);
    int first = wait_for_start(system, launch_buttons[0], 1);
    int second = wait_for_start(system, launch_buttons[0], 2);

    // The second window lies on top of the first and has the focus.
    system.execute("type", { { "text", "exit\n" } });
    system.wait_idle();
    // The first child may end only after this one has been reaped. Pending SIGCHLD signals do not
    // queue, so two ends close together could arrive as a single signal and break the count of two
    // below.
    system.wait_for_console("waitpid\\(\\) returned " + std::to_string(second) + "\n");
    // The first one comes to the front when clicked.
    system.click(200, 300);
    system.execute("type", { { "text", "exit\n" } });
    system.wait_idle();
    system.wait_for_console("waitpid\\(\\) returned " + std::to_string(first) + "\n");

    std::string console = system.console();
    // Counted over the whole console, so a spurious extra signal or waitpid() report fails the
    // test as well as a lost one.
    EXPECT_EQ(count_matches(console, R"(Spawnbar\(1\) Got SIGCHLD\n)"), 2) << console;
    EXPECT_EQ(count_matches(console, R"(Spawnbar\(1\) waitpid\(\) returned \d+\n)"), 2) << console;
    system.wait_idle();
    EXPECT_EQ(system.execute("list-processes").size(), 1u);
}

TEST(Spawnbar, CloseBoxEndsItWithStatusZero)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    // The place of the box is computed from the content rectangle by the window server's own frame
    // code, so the click follows changes to the frame's look.
    auto box = FrameStyle::close_box_rect({ window_x, window_y, window_width, window_height });
    system.click(box.x + box.width / 2, box.y + box.height / 2);
    EXPECT_EQ(system.wait_for_exit(), 0);
}

TEST(Spawnbar, ProgramThatCannotStartIsReportedAndItsChildEndsWith127)
{
    e2e::SystemRoot root({ "/bin/uiprobe" });
    // The trace shows how the child ended: its exit call.
    std::string trace_path = root.path() + ".trace";
    SystemUnderTest system(
        { "/bin/Spawnbar" }, { "--root", root.path(), "--trace-file", trace_path });
    // Drops the output written so far, so that the later call returns only what the click caused.
    system.new_output_lines("");
    click_button(system, launch_buttons[2]);
    auto reaped = system.wait_for_console(R"(Spawnbar\(1\) waitpid\(\) returned (\d+)\n)");
    ASSERT_FALSE(reaped.empty());
    // The program never ran and so wrote no start line; the parent's waitpid() report is the
    // source of the child's pid.
    int child = std::stoi(reaped[1]);
    system.wait_idle();
    EXPECT_EQ(system.new_output_lines("execl"),
        (std::vector<std::string> { "execl: No such file or directory" }));

    std::ifstream trace(trace_path);
    // The file is read whole, then removed here because it lies beside the root folder and not in
    // it.
    std::string traced((std::istreambuf_iterator<char>(trace)), {});
    fs::remove(trace_path);
    EXPECT_NE(traced.find("[" + std::to_string(child) + "] exit(127)"), std::string::npos);
    // Nothing of the parent's was written twice, and the child ran no event loop.
    EXPECT_EQ(count_matches(traced, "\\[" + std::to_string(child) + "\\] (select|gui_)"), 0);

    // Spawnbar goes on.
    EXPECT_EQ(windows_titled(system, "Spawnbar").size(), 1u);
    // A failed launch must not spoil the next one; wait_for_start() itself fails the test if
    // nothing starts.
    click_button(system, launch_buttons[0]);
    wait_for_start(system, launch_buttons[0]);
}

TEST(Spawnbar, RefusedWindowIsReportedAndEndsItWithStatusOne)
{
    // gui_create_window answered 12, "Out of memory".
    auto run = test::run_host({ "/bin/Spawnbar" },
        { .host_arguments = { "--display=headless", "--fail-call", "68:12" } });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("gui_create_window: Out of memory\n"), std::string::npos) << run.err;
}

TEST(Spawnbar, EventDeviceThatCannotBeOpenedIsReportedAndEndsItWithStatusOne)
{
    // The 2 after the device path is the error number the open fails with, and the expected
    // message carries its text.
    auto run = test::run_host({ "/bin/Spawnbar" },
        { .host_arguments = { "--display=headless", "--fail-open", "/dev/gui_events:2" } });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.err.find("GEventLoop::exec(): open: No such file or directory\n"), std::string::npos)
        << run.err;
}

// tests/e2e/references/spawnbar.png is this test's picture of Spawnbar on the
// screen, frame and shadow included, compared with `spawnctl compare`; the
// README shows the same picture from docs/images/spawnbar.png. With
// SPAWN_UPDATE_SCREENSHOTS=1 set both are written afresh instead.
TEST(Spawnbar, ScreenshotInTheDocsShowsWhatTheScreenShows)
{
    SystemUnderTest system({ "/bin/Spawnbar" });
    std::string path = system.temporary_path("screen.png");
    system.execute("screenshot", { { "path", path }, { "pointer", false } });
    auto screen = spawn::automation::read_png(path);
    ASSERT_TRUE(screen);
    auto outer = FrameStyle::outer_rect({ window_x, window_y, window_width, window_height });
    // Leaves 8 pixels of desktop on each side of the outer rectangle, so the picture is 16 wider
    // and higher than it. The window must stay far enough from the screen's edge for the copy
    // below to remain within the screenshot.
    constexpr int margin = 8;
    Image picture(outer.width + 2 * margin, outer.height + 2 * margin);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.row(y)[x] = screen->at(outer.x - margin + x, outer.y - margin + y);
    std::string shot = system.temporary_path("spawnbar.png");
    ASSERT_TRUE(spawn::automation::write_png(shot, picture));

    // Comes before the update branch, because this call takes care of the test's own reference,
    // while the code below handles only the copy in the docs.
    system.expect_matches_reference(shot, "spawnbar.png");
    std::string documented = std::string(SPAWN_SOURCE_DIR) + "/docs/images/spawnbar.png";
    const char* update = std::getenv("SPAWN_UPDATE_SCREENSHOTS");
    // Only the exact value 1 updates; an unset variable or another value goes on to the
    // comparison.
    if (update && std::string(update) == "1") {
        fs::create_directories(fs::path(documented).parent_path());
        fs::copy_file(shot, documented, fs::copy_options::overwrite_existing);
        return;
    }
    auto same = system.spawnctl(
        { "compare", documented, SystemUnderTest::reference_path("spawnbar.png") });
    EXPECT_EQ(same.status, 0) << "the README's picture " << documented
                              << " is not the test's reference: " << same.out << same.err;
}
