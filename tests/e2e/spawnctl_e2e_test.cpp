// spawnctl, the real client binary, driving a booted system: what a person or
// a shell script typing these commands gets.

#include "SystemUnderTest.h"
#include "automation/PngFile.h"
#include "winserver/KeyCodes.h"

#include <gtest/gtest.h>

using e2e::SystemUnderTest;
namespace keys = spawn::ws::keys;

namespace {

// Runs spawnctl against a booted system whose test client prints a line for each event it
// receives, and checks the tool's exit status and output along with what reached the client. The
// two helpers build the expected key lines. Tests call new_output_lines() once to discard start-up
// output, run a command, wait until the system is idle, and then read only the new lines. Across
// the tests, status 2 goes with a command that could not be understood or carried out as written,
// and 1 with a refusal by the host or with pictures that differ.
std::string keydown(int character, int code, int modifiers)
{
    return "client(1) keydown 1 " + std::to_string(character) + " " + std::to_string(code) + " "
        + std::to_string(modifiers);
}
// The modifiers are those left after the release: letting go of Control alone reports 0, while
// pressing it already reports mod_control.
std::string keyup(int character, int code, int modifiers)
{
    return "client(1) keyup 1 " + std::to_string(character) + " " + std::to_string(code) + " "
        + std::to_string(modifiers);
}

} // namespace

TEST(SpawnctlEndToEnd, KeysCarryTheCharactersAKeyboardTypes)
{
    SystemUnderTest system({ "/tests/window_client" });
    system.new_output_lines("client(");
    // Several keys in one call, named and as chords.
    auto r = system.spawnctl({ "key", "Return", "BackSpace", "Tab", "Escape", "F12" });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    system.wait_idle();
    // Keys come in the order given, each released before the next goes down. F12 types no
    // character, so its character is 0 and only the code identifies it.
    EXPECT_EQ(system.new_output_lines("client("),
        (std::vector<std::string> { keydown(10, keys::Return, 0), keyup(10, keys::Return, 0),
            keydown(8, keys::Backspace, 0), keyup(8, keys::Backspace, 0), keydown(9, keys::Tab, 0),
            keyup(9, keys::Tab, 0), keydown(27, keys::Escape, 0), keyup(27, keys::Escape, 0),
            keydown(0, keys::F12, 0), keyup(0, keys::F12, 0) }));

    // A chord presses its modifier first and releases it last. For a letter the code is the
    // capital, 'X', while the character stays 'x' even with Control held.
    r = system.spawnctl({ "key", "ctrl+x", "shift+Tab" });
    ASSERT_EQ(r.status, 0) << r.err;
    system.wait_idle();
    constexpr int ctrl = keys::mod_control, shift = keys::mod_shift;
    EXPECT_EQ(system.new_output_lines("client("),
        (std::vector<std::string> { keydown(0, keys::Control, ctrl), keydown('x', 'X', ctrl),
            keyup('x', 'X', ctrl), keyup(0, keys::Control, 0), keydown(0, keys::Shift, shift),
            keydown(9, keys::Tab, shift), keyup(9, keys::Tab, shift), keyup(0, keys::Shift, 0) }));

    // Held across two calls.
    ASSERT_EQ(system.spawnctl({ "key-press", "alt+F4" }).status, 0);
    // The first call sends only the two presses and this one the two releases in reverse order, so
    // the key state has to survive the end of the first client. F4 is written as F1 + 3.
    ASSERT_EQ(system.spawnctl({ "key-release", "alt+F4" }).status, 0);
    system.wait_idle();
    EXPECT_EQ(system.new_output_lines("client("),
        (std::vector<std::string> { keydown(0, keys::Alt, keys::mod_alt),
            keydown(0, keys::F1 + 3, keys::mod_alt), keyup(0, keys::F1 + 3, keys::mod_alt),
            keyup(0, keys::Alt, 0) }));
}

TEST(SpawnctlEndToEnd, AMisspelledKeyIsABadCommandLineAndSendsNothing)
{
    SystemUnderTest system({ "/tests/window_client" });
    system.new_output_lines("client(");
    // The valid "a" comes first on purpose: since nothing may arrive, the names have to be checked
    // before the first key is sent.
    auto r = system.spawnctl({ "key", "a", "Retrun" });
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown key 'Retrun'"), std::string::npos) << r.err;
    system.wait_idle();
    EXPECT_TRUE(system.new_output_lines("client(").empty());
}

TEST(SpawnctlEndToEnd, BadCommandLinesGetOneLineAndStatusTwo)
{
    SystemUnderTest system({ "/tests/window_client" });
    struct Case {
        std::vector<std::string> arguments;
        const char* names;
    };
    // Each row pairs a command line with the middle part of its error message. The last row is an
    // empty command line.
    for (const auto& c : std::vector<Case> {
             { { "move", "10", "2x" }, "move: not a number: 2x" },
             { { "click", "1" }, "click: wrong number of arguments" },
             { { "fly" }, "unknown command fly" },
             { { "--bogus", "windows" }, "unknown option --bogus" },
             { {}, "no COMMAND given" },
         }) {
        auto r = system.spawnctl(c.arguments);
        std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(r.status, 2) << what;
        // Compared in full, so a second line or a missing hint fails too.
        EXPECT_EQ(r.err, std::string("spawnctl: ") + c.names + "; try --help\n") << what;
        EXPECT_EQ(r.out, "") << what;
    }
    auto help = system.spawnctl({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: spawnctl [OPTIONS] COMMAND [ARG...]"), std::string::npos);
    EXPECT_NE(help.out.find("F12"), std::string::npos) << "key names are listed";
    EXPECT_EQ(help.err, "");
    auto version = system.spawnctl({ "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("spawnctl ")) << version.out;
}

TEST(SpawnctlEndToEnd, AScreenshotThatCannotBeWrittenSaysWhy)
{
    SystemUnderTest system({ "/tests/window_client" });
    auto r = system.spawnctl({ "screenshot", "/nonexistent/folder/shot.png" });
    // The command line was fine and the host refused the work, hence 1 and not 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
        "spawnctl: GenericError: cannot write /nonexistent/folder/shot.png: No such file or "
        "directory\n");
}

TEST(SpawnctlEndToEnd, AScriptOnStandardInputDragsComparesAndLists)
{
    // The "pair" argument makes the client bring up a second process with a window of its own.
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120", "First", "pair" });
    std::string before = system.temporary_path("before.png"),
                after = system.temporary_path("after.png"),
                diff = system.temporary_path("diff.png");
    // One connection for the whole script: the title bar of the first window
    // is dragged by 100, 100; then the screen is compared with the one before.
    auto r = system.spawnctl({ "-f", "-" },
        "# a comment, then a blank line\n\n"
        "screenshot "
            + before
            + " --no-pointer\n"
              "drag 130 90 230 190\n"
              "wait-idle\n"
              "screenshot '"
            + after
            + "' --no-pointer\n"
              "compare "
            + before + " " + before
            + "\n"
              "windows\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("match (largest channel difference 0, fuzz 0)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1   1      *       200  200  200    120     First\n"), std::string::npos)
        << r.out;
    auto windows = system.execute("list-windows");
    ASSERT_EQ(windows.size(), 2u);
    // The dragged window comes last in the list, which runs from the bottom of the stack to the
    // top.
    EXPECT_EQ(windows[1]["rect"]["x"], 200);

    // The pictures differ: status 1, a count, and a red mark where they do.
    auto c = system.spawnctl({ "compare", before, after, "--diff", diff });
    EXPECT_EQ(c.status, 1) << c.out << c.err;
    EXPECT_NE(c.out.find(" pixels differ (largest channel difference "), std::string::npos)
        << c.out;
    auto marks = spawn::automation::read_png(diff);
    ASSERT_TRUE(marks);
    // The point (250, 250) lies inside the window's new area, 200 to 399 across and 200 to 319
    // down, and below its old one, which ended at row 219.
    EXPECT_EQ(marks->at(250, 250), 0xFFFF0000u) << "the window's new place";
    EXPECT_NE(marks->at(900, 700), 0xFFFF0000u) << "the desktop far from it";
    // No 8-bit channel can differ by more than 255, so with this fuzz the same two pictures match.
    EXPECT_EQ(system.spawnctl({ "compare", before, after, "--fuzz", "255" }).status, 0);
    EXPECT_EQ(system.spawnctl({ "compare", before, after, "--fuzz", "x" }).status, 2);
    // An unreadable file gives 2, which lets a shell script tell it from 1, pictures that differ.
    EXPECT_EQ(system.spawnctl({ "compare", before, "/nonexistent.png" }).status, 2);

    // A failing line ends the script with its status and says where.
    r = system.spawnctl({ "--file", "-" }, "windows\nclick 1 1 9\nquit\n");
    // The first line succeeds, the second fails, and the third would have ended the system.
    EXPECT_EQ(r.status, 1) << "the host refuses button 9";
    EXPECT_NE(r.err.find("InvalidArgument: button must be"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("standard input:2: stopped at: click 1 1 9"), std::string::npos) << r.err;
    EXPECT_EQ(system.execute("list-windows").size(), 2u) << "the quit after it did not run";
    // The script format has shell-like quoting but refuses command substitution as an error
    // instead of running it or typing it literally.
    r = system.spawnctl({ "-f", "-" }, "type $(touch /tmp/x)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("command substitution"), std::string::npos) << r.err;
}

TEST(SpawnctlEndToEnd, ProcessesPrintAsATreeOrAsJson)
{
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120", "First", "pair" });
    auto tree = system.spawnctl({ "processes" });
    ASSERT_EQ(tree.status, 0) << tree.err;
    // The child is indented below its parent, and the match begins with a newline so that pid 1
    // has to stand at the start of its line.
    EXPECT_NE(tree.out.find("\n1    waiting (select)  /tests/window_client 100 100 200 120 First "
                            "pair\n  2  waiting (select)  /tests/window_client 340"),
        std::string::npos)
        << tree.out;
    auto as_json = system.spawnctl({ "processes", "--json" });
    // With exceptions turned off, bad output yields a value that is not an array, so the assertion
    // below can print the text.
    auto parsed = nlohmann::json::parse(as_json.out, nullptr, false);
    ASSERT_TRUE(parsed.is_array()) << as_json.out;
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[1]["parent"], 1);
}

// The same script, in a window's coordinates, clicks the same spot of it
// after the window moved; the window commands find their window by title.
TEST(SpawnctlEndToEnd, AScriptInAWindowsCoordinatesSurvivesItsMove)
{
    SystemUnderTest system({ "/tests/window_client", "100", "100", "200", "120", "First", "pair" });
    // The second window belongs to another process and may come up later, so the test waits for it
    // before relying on both.
    ASSERT_EQ(system.spawnctl({ "wait-for", "window", "Second" }).status, 0);
    system.wait_idle();
    const std::string script = "click --window First 10 20\nwait-idle\n";
    // Reads everything the clients wrote since the last call but keeps only button events, so
    // pointer motion and other lines do not disturb the comparison. Calling it also discards those
    // lines.
    auto presses = [&] {
        std::vector<std::string> seen;
        for (auto& line : system.new_output_lines("client("))
            if (line.find(" down ") != std::string::npos || line.find(" up ") != std::string::npos)
                seen.push_back(line);
        return seen;
    };
    // The position 10 20 is relative to the window, so the same two lines must appear before and
    // after the move.
    const std::vector<std::string> expected { "client(1) down 1 10 20 1 1",
        "client(1) up 1 10 20 1 0" };
    system.new_output_lines("client(");
    auto r = system.spawnctl({ "-f", "-" }, script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(presses(), expected);

    // Dragged by its title bar, in its own coordinates (above its content).
    r = system.spawnctl({ "drag", "--window", "1", "30", "-10", "130", "90" });
    ASSERT_EQ(r.status, 0) << r.err;
    system.wait_idle();
    EXPECT_EQ(system.execute("list-windows")[1]["rect"]["x"], 200);
    // Called only to throw away what the drag left behind, so that the next check sees just the
    // script's click.
    presses();
    r = system.spawnctl({ "-f", "-" }, script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(presses(), expected);

    // activate gives the keyboard and the top; raise only the top.
    r = system.spawnctl({ "activate", "Second" });
    ASSERT_EQ(r.status, 0) << r.err;
    // Second never moved, so it is still at 340, 100; the star marks the active window.
    EXPECT_NE(r.out.find("*       340  100  200    120     Second"), std::string::npos) << r.out;
    r = system.spawnctl({ "raise", "First" });
    ASSERT_EQ(r.status, 0) << r.err;
    auto windows = system.execute("list-windows");
    ASSERT_EQ(windows.size(), 2u);
    // The last entry is the topmost window. First is on top now, yet the keyboard stays with
    // Second, so stacking and activation are independent.
    EXPECT_EQ(windows[1]["title"], "First");
    EXPECT_EQ(windows[1]["active"], false);
    EXPECT_EQ(windows[0]["active"], true);

    // close asks the program, which closes its window and ends.
    r = system.spawnctl({ "close", "Second" });
    ASSERT_EQ(r.status, 0) << r.err;
    // Waiting for process 2 to end makes sure its output is complete and its window gone before
    // the checks below.
    EXPECT_EQ(system.spawnctl({ "wait-for", "exit", "2" }).status, 0);
    EXPECT_EQ(system.new_output_lines("client(2) close"),
        std::vector<std::string> { "client(2) close 2" });
    EXPECT_EQ(system.execute("list-windows").size(), 1u);

    // The title is looked up when the command runs, so a closed window's title is refused and no
    // click goes elsewhere.
    r = system.spawnctl({ "click", "--window", "Second", "1", "1" });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("InvalidArgument: no window titled 'Second'"), std::string::npos) << r.err;
}
