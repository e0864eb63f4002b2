// Shellwin used as a user uses a terminal: keys typed through the automation
// channel, the window's pixels read back as text (the system font is known)
// to see what it shows. Every wait is for the text, bounded and generous.

#include "ScreenText.h"
#include "SystemRoot.h"
#include "SystemUnderTest.h"
#include "automation/PngFile.h"
#include "winserver/FrameStyle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

using e2e::SystemUnderTest;
namespace fs = std::filesystem;

namespace {

constexpr int columns = 72, rows = 24, margin = 2;
constexpr uint32_t background = 0xff101214; // the terminal's (16, 18, 20)

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (auto& line : lines)
        text += line + "\n";
    return text;
}

class Terminal {
public:
    explicit Terminal(std::vector<std::string> host_arguments = {})
        : system({ "/bin/Shellwin" }, std::move(host_arguments))
    {
        system.wait_for_console(R"(Shellwin\(1\) started)");
        wait_for(R"(^\$ )");
    }

    // What the window shows now, line by line.
    std::vector<std::string> screen()
    {
        auto windows = system.execute("list-windows");
        std::string path = system.temporary_path("terminal.png");
        system.execute("screenshot", { { "path", path }, { "pointer", false } });
        auto picture = spawn::automation::read_png(path);
        if (!picture)
            return {};
        nlohmann::json rect;
        for (auto& window : windows)
            if (window["title"] == "Shellwin")
                rect = window["rect"];
        if (rect.is_null())
            return {};
        return e2e::read_screen_text(*picture, e2e::system_font(), int(rect["x"]) + margin,
            int(rect["y"]) + margin, columns, rows, background);
    }

    // Waits (up to 20 s) until the screen matches `pattern` (multi-line:
    // ^ and $ are a line's); returns the screen, or fails the test.
    std::vector<std::string> wait_for(const std::string& pattern)
    {
        std::regex wanted(pattern, std::regex::multiline);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> lines;
        do {
            lines = screen();
            if (std::regex_search(joined(lines), wanted))
                return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        ADD_FAILURE() << "the terminal never showed " << pattern << "; it shows:\n"
                      << joined(lines);
        return lines;
    }

    void type(const std::string& text) { system.execute("type", { { "text", text } }); }
    void keys(std::vector<std::string> chords) { system.execute("key", { { "keys", chords } }); }

    SystemUnderTest system;
};

// The lines of `lines` from the one equal to `first` on.
std::vector<std::string> from_line(const std::vector<std::string>& lines, const std::string& first)
{
    auto at = std::find(lines.begin(), lines.end(), first);
    return { at, lines.end() };
}

} // namespace

TEST(Shellwin, ArgumentsReachTheProgramAndItsOutputLandsInTheWindowInOrder)
{
    Terminal terminal;
    terminal.type("hello a b\n");
    // Its end is reported without a key: nothing is typed after the line.
    auto lines = terminal.wait_for(R"(^process 2 ended with status 0$)");
    auto ran = from_line(lines, "$ hello a b");
    ASSERT_GE(ran.size(), 10u) << joined(lines);
    EXPECT_EQ(ran[1], "Hello from hello (pid 2)");
    EXPECT_EQ(ran[2], "argument 1: a");
    EXPECT_EQ(ran[3], "argument 2: b");
    EXPECT_EQ(ran[4], "greetings from the heap: 48 bytes of the pool in use");
    // Its child writes into the same terminal, before hello's last line.
    EXPECT_EQ(ran[5], "child 3 says hello, exiting with 3");
    EXPECT_EQ(ran[6], "child 3 ended with status 3");
    EXPECT_EQ(ran[7], "process 2 ended with status 0");
    EXPECT_EQ(ran[8].substr(0, 2), "$ "); // and the cursor
    // None of it went to the host's own output.
    EXPECT_TRUE(terminal.system.new_output_lines("Hello from").empty());
}

TEST(Shellwin, ASlowProgramShowsEachLineAsItIsWrittenAndItsEnd)
{
    // The files that let it go on lie in a /tmp of its own.
    e2e::SystemRoot root;
    Terminal terminal(root.host_arguments());
    std::string go = root.host_path("/tmp/terminal_guest.go.");
    terminal.type("/tests/terminal_guest slow 3\n");
    for (int line = 1; line <= 3; ++line) {
        // Each line shows while the program still runs, waiting to go on.
        auto lines = terminal.wait_for("^line " + std::to_string(line) + "$");
        std::string shown = joined(lines);
        EXPECT_EQ(shown.find("line " + std::to_string(line + 1)), std::string::npos) << shown;
        if (line < 3) {
            EXPECT_EQ(shown.find("ended"), std::string::npos) << shown;
            std::ofstream(go + std::to_string(line)) << "go";
        }
    }
    terminal.wait_for(R"(^line 3\nprocess 2 ended with status 3\n\$)");
}

TEST(Shellwin, CtrlCEndsTheProgramInFrontAndThePromptComesBack)
{
    Terminal terminal;
    terminal.type("/tests/terminal_guest spin\n");
    terminal.wait_for("^spinning$");
    terminal.keys({ "ctrl+c" });
    terminal.wait_for(R"(^spinning\n\^C\nprocess 2 ended by signal 2\n\$)");
    terminal.type("echo back\n");
    terminal.wait_for(R"(^\$ echo back\nback\n\$)");
    // At the prompt Ctrl-C drops the line being typed.
    terminal.type("echo dropped");
    terminal.keys({ "ctrl+c" });
    terminal.type("echo kept\n");
    auto lines = terminal.wait_for(R"(^\$ echo dropped\^C\n\$ echo kept\nkept$)");
    EXPECT_EQ(joined(lines).find("\ndropped\n"), std::string::npos);
}

TEST(Shellwin, HistoryRecallsLinesAndTheEditorTakesCharactersBack)
{
    Terminal terminal;
    terminal.type("echo first\n");
    terminal.type("echo second\n");
    terminal.wait_for(R"(^second$)");
    // Up twice: the first line; Return runs it again.
    terminal.keys({ "Up", "Up", "Return" });
    terminal.wait_for(R"(^\$ echo second\nsecond\n\$ echo first\nfirst\n\$)");
    // Up, Up, Down: the one after it.
    terminal.keys({ "Up", "Up", "Down", "Return" });
    terminal.wait_for(R"(^\$ echo first\nfirst\n\$ echo first\nfirst\n\$)");
    // Down past the newest gives back what was being typed.
    terminal.type("echo typ");
    terminal.keys({ "Up", "Down" });
    terminal.type("ed\n");
    terminal.wait_for(R"(^\$ echo typed\ntyped$)");
    // Backspace takes one character, Ctrl-U the whole line.
    terminal.type("echo garbage");
    terminal.keys({ "ctrl+u" });
    terminal.type("echo cleam\bn\n");
    terminal.wait_for(R"(^\$ echo clean\nclean\n\$)");
}

TEST(Shellwin, LsListsFoldersAndCdAndPwdKeepAWorkingFolder)
{
    Terminal terminal;
    terminal.type("ls /bin\n");
    auto lines = terminal.wait_for(R"(^\$ ls /bin\n(.*\n)*\$)");
    std::string listing = joined(from_line(lines, "$ ls /bin"));
    for (const char* program : { "Glyphwork", "Shellwin", "Spawnbar", "hello", "uiprobe" })
        EXPECT_TRUE(std::regex_search(
            listing, std::regex(std::string("(^| )") + program + "( |$)", std::regex::multiline)))
            << program << " not in\n"
            << listing;
    terminal.type("cd /res\n");
    terminal.type("pwd\n");
    terminal.wait_for(R"(^\$ pwd\n/res\n\$)");
    terminal.type("ls\n");
    terminal.wait_for(R"(^\$ ls\n.*fonts/.*\n)");
    terminal.type("cd ../bin/..\n");
    terminal.type("pwd\n");
    terminal.wait_for(R"(^\$ pwd\n/\n\$)");
    terminal.type("ls /nowhere\n");
    terminal.wait_for(R"(^ls: /nowhere: No such file or directory$)");
    terminal.type("cd /bin/hello\n");
    terminal.wait_for(R"(^cd: /bin/hello: Not a directory$)");
    terminal.type("nosuch\n");
    terminal.wait_for(R"(^nosuch: no such program\n\$)");
}

TEST(Shellwin, HelpListsOneBuiltinALine)
{
    Terminal terminal;
    terminal.type("help\n");
    auto lines = terminal.wait_for(R"(^exit +closes the terminal$)");
    auto help = from_line(lines, "$ help");
    ASSERT_GE(help.size(), 9u);
    const char* builtins[]
        = { "help", "echo TEXT", "ls [FOLDER]", "cd [FOLDER]", "pwd", "pid", "clear", "exit" };
    for (size_t i = 0; i < std::size(builtins); ++i)
        EXPECT_EQ(help[i + 1].rfind(std::string(builtins[i]) + "  ", 0), 0u) << help[i + 1];
}

TEST(Shellwin, AProgramWithAWindowOpensItAndTheTerminalGoesOn)
{
    Terminal terminal;
    terminal.type("uiprobe &\n");
    terminal.system.wait_for_console(R"(uiprobe\(2\) started: argc 1 "uiprobe")");
    terminal.wait_for(R"(^process 2 runs in the background\n\$)");
    terminal.system.wait_idle();
    auto windows = terminal.system.execute("list-windows");
    bool has_uiprobe = false;
    for (auto& window : windows)
        has_uiprobe |= window["title"] == "uiprobe";
    EXPECT_TRUE(has_uiprobe) << windows.dump();
    // The terminal has the keyboard again after a click on it.
    terminal.system.click(90 + 300, 170 + 100);
    terminal.type("echo still here\n");
    terminal.wait_for(R"(^still here$)");
}

namespace {

// Glyphwork's status line: the window's last row of text, on light grey.
std::string glyphwork_status(SystemUnderTest& system, int x, int y)
{
    std::string path = system.temporary_path("glyphwork.png");
    system.execute("screenshot", { { "path", path }, { "pointer", false } });
    auto picture = spawn::automation::read_png(path);
    if (!picture)
        return {};
    return e2e::read_screen_text(*picture, e2e::system_font(), x + 5, y + 204, 35, 1, 0xffc0c0c0)
        .at(0);
}

void click_save(SystemUnderTest& system, int x, int y)
{
    system.click(x + 180 + 48, y + 135 + 12);
    system.wait_idle();
}

} // namespace

TEST(Glyphwork, ItsWindowSaysWhereTheFontWasSavedOrWhyNot)
{
    struct {
        const char* what;
        std::vector<std::string> host_arguments;
        const char* status;
    } cases[] = {
        { "saved", {}, "Saved to /tmp/Glyphwork.font" },
        { "refused", { "--fail-open", "/tmp/Glyphwork.font:30" },
            "Not saved: Read-only filesystem" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Its save truncates the font file: not one another test reads.
        e2e::SystemRoot root;
        auto host_arguments = root.host_arguments();
        host_arguments.insert(
            host_arguments.end(), c.host_arguments.begin(), c.host_arguments.end());
        SystemUnderTest system({ "/bin/Glyphwork" }, host_arguments);
        system.wait_for_console(R"(Glyphwork\(1\) started)");
        system.wait_idle();
        auto rect = system.execute("list-windows").at(0)["rect"];
        int x = rect["x"], y = rect["y"];
        EXPECT_EQ(glyphwork_status(system, x, y), "");
        click_save(system, x, y);
        EXPECT_EQ(glyphwork_status(system, x, y), c.status);
    }
}

namespace {

// The picture of the window titled `title`, frame and shadow included, is
// the test's reference `name` and the one docs/spawnbar.md shows from
// docs/images/; with SPAWN_UPDATE_SCREENSHOTS=1 both are written afresh.
// `hidden` (content coordinates) is filled with the colour at its corner:
// what changes with the time of day.
void expect_documented_window(SystemUnderTest& system, const std::string& title,
    const std::string& name, spawn::ws::Rect hidden = {})
{
    system.wait_idle();
    std::string path = system.temporary_path("screen.png");
    system.execute("screenshot", { { "path", path }, { "pointer", false } });
    auto screen = spawn::automation::read_png(path);
    ASSERT_TRUE(screen);
    nlohmann::json rect;
    for (auto& window : system.execute("list-windows"))
        if (window["title"] == title)
            rect = window["rect"];
    ASSERT_FALSE(rect.is_null()) << title;
    int left = rect["x"], top = rect["y"];
    uint32_t fill = screen->at(left + hidden.x, top + hidden.y);
    for (int y = 0; y < hidden.height; ++y)
        for (int x = 0; x < hidden.width; ++x)
            screen->row(top + hidden.y + y)[left + hidden.x + x] = fill;
    auto outer
        = spawn::ws::FrameStyle::outer_rect({ left, top, int(rect["width"]), int(rect["height"]) });
    constexpr int around = 8;
    spawn::ws::Image picture(outer.width + 2 * around, outer.height + 2 * around);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.row(y)[x] = screen->at(outer.x - around + x, outer.y - around + y);
    std::string shot = system.temporary_path(name);
    ASSERT_TRUE(spawn::automation::write_png(shot, picture));
    system.expect_matches_reference(shot, name);
    std::string documented = std::string(SPAWN_SOURCE_DIR) + "/docs/images/" + name;
    const char* update = std::getenv("SPAWN_UPDATE_SCREENSHOTS");
    if (update && std::string(update) == "1") {
        fs::copy_file(shot, documented, fs::copy_options::overwrite_existing);
        return;
    }
    auto same = system.spawnctl({ "compare", documented, SystemUnderTest::reference_path(name) });
    EXPECT_EQ(same.status, 0) << "docs/spawnbar.md's picture " << documented
                              << " is not the test's reference: " << same.out << same.err;
}

} // namespace

TEST(Programs, ScreenshotsInTheDocsShowWhatEachProgramShows)
{
    {
        Terminal terminal;
        terminal.type("hello a b\n");
        terminal.wait_for(R"(^process 2 ended with status 0\n\$)");
        terminal.type("ls /res\n");
        terminal.wait_for(R"(^\$ ls /res\n(.*\n)*\$ )");
        expect_documented_window(terminal.system, "Shellwin", "shellwin.png");
    }
    {
        e2e::SystemRoot root; // for the font it saves
        SystemUnderTest system({ "/bin/Glyphwork" }, root.host_arguments());
        system.wait_for_console(R"(Glyphwork\(1\) started)");
        system.wait_idle();
        auto rect = system.execute("list-windows").at(0)["rect"];
        int x = rect["x"], y = rect["y"];
        system.click(x + 5 + 2 * 10 + 5, y + 5 + 4 * 12 + 6); // 'B'
        system.wait_idle();
        click_save(system, x, y);
        expect_documented_window(system, "Glyphwork", "glyphwork.png");
    }
    {
        SystemUnderTest system({ "/bin/uiprobe" });
        system.wait_for_console(R"(uiprobe\(1\) started)");
        system.move(1000, 750); // the pointer in no window: no event to log
        // Its clock shows the time of day: left out of the picture.
        expect_documented_window(system, "uiprobe", "uiprobe.png", { 215, 36, 160, 24 });
    }
}
