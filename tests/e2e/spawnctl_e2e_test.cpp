// spawnctl, the real client binary, driving a booted system: what a person or
// a shell script typing these commands gets.

#include "KeyCodes.h"
#include "SystemUnderTest.h"

#include <gtest/gtest.h>

using e2e::SystemUnderTest;
namespace keys = spawn::ws::keys;

namespace {

std::string keydown(int character, int code, int modifiers)
{
    return "client(1) keydown 1 " + std::to_string(character) + " " + std::to_string(code) + " "
        + std::to_string(modifiers);
}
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
    EXPECT_EQ(system.new_output_lines("client("),
        (std::vector<std::string> { keydown(10, keys::Return, 0), keyup(10, keys::Return, 0),
            keydown(8, keys::Backspace, 0), keyup(8, keys::Backspace, 0), keydown(9, keys::Tab, 0),
            keyup(9, keys::Tab, 0), keydown(27, keys::Escape, 0), keyup(27, keys::Escape, 0),
            keydown(0, keys::F12, 0), keyup(0, keys::F12, 0) }));

    r = system.spawnctl({ "key", "ctrl+x", "shift+Tab" });
    ASSERT_EQ(r.status, 0) << r.err;
    system.wait_idle();
    constexpr int ctrl = keys::kModControl, shift = keys::kModShift;
    EXPECT_EQ(system.new_output_lines("client("),
        (std::vector<std::string> { keydown(0, keys::Control, ctrl), keydown('x', 'X', ctrl),
            keyup('x', 'X', ctrl), keyup(0, keys::Control, 0), keydown(0, keys::Shift, shift),
            keydown(9, keys::Tab, shift), keyup(9, keys::Tab, shift), keyup(0, keys::Shift, 0) }));

    // Held across two calls.
    ASSERT_EQ(system.spawnctl({ "key-press", "alt+F4" }).status, 0);
    ASSERT_EQ(system.spawnctl({ "key-release", "alt+F4" }).status, 0);
    system.wait_idle();
    EXPECT_EQ(system.new_output_lines("client("),
        (std::vector<std::string> { keydown(0, keys::Alt, keys::kModAlt),
            keydown(0, keys::F1 + 3, keys::kModAlt), keyup(0, keys::F1 + 3, keys::kModAlt),
            keyup(0, keys::Alt, 0) }));
}

TEST(SpawnctlEndToEnd, AMisspelledKeyIsABadCommandLineAndSendsNothing)
{
    SystemUnderTest system({ "/tests/window_client" });
    system.new_output_lines("client(");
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
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
        "spawnctl: GenericError: cannot write /nonexistent/folder/shot.png: No such file or "
        "directory\n");
}
