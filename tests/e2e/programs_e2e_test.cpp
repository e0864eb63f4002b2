// The three programs Spawnbar starts, each booted on its own and used
// through the automation channel and the debug console.

#include "SystemRoot.h"
#include "SystemUnderTest.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

using e2e::SystemUnderTest;

namespace {

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

TEST(Programs, ShellwinStartsAProgramByItsNameAndEndsOnExit)
{
    SystemUnderTest system({ "/bin/Shellwin" });
    system.wait_for_console(R"(Shellwin\(1\) started: argc 1 "/bin/Shellwin", 0 environment)");
    // hello ends with status 0 after its own child ended with 3; a typo and
    // a Backspace on the way.
    system.execute("type", { { "text", "helloo\b\n" } });
    system.wait_idle();
    auto started = system.wait_for_console(R"(hello\((\d+)\) started with 1 argument)");
    ASSERT_FALSE(started.empty());
    system.execute("type", { { "text", "exit\n" } });
    EXPECT_EQ(system.wait_for_exit(), 0);
}

TEST(Programs, GlyphworkSavesAnEditedFontThatLoadsBackWithTheEdit)
{
    // Its /tmp/Glyphwork.font is this test's alone.
    e2e::SystemRoot root;
    SystemUnderTest system({ "/bin/Glyphwork" }, root.host_arguments());
    system.wait_for_console(R"(Glyphwork\(1\) started: argc 1 "/bin/Glyphwork", 0 environment)");
    auto window = system.execute("list-windows").at(0)["rect"];
    int x = window["x"], y = window["y"];
    // Glyph 'B' (0x42: row 4, column 2 of the grid), then its pixel (0, 0)
    // in the magnified view, then Save.
    system.click(x + 5 + 2 * 10 + 5, y + 5 + 4 * 12 + 6);
    system.wait_idle();
    system.click(x + 180 + 6, y + 5 + 6);
    system.wait_idle();
    system.click(x + 180 + 48, y + 135 + 12);
    system.wait_idle();
    auto saved = system.wait_for_console(
        R"(Glyphwork\(1\) saved /tmp/Glyphwork.font, glyph 66 reads back as((?: [0-9a-f]{8}){10}))");
    ASSERT_FALSE(saved.empty());

    auto original = read_file(root.host_path("/res/fonts/NelvaRegular8x10.font"));
    auto edited = read_file(root.host_path("/tmp/Glyphwork.font"));
    ASSERT_EQ(edited.size(), original.size());
    constexpr size_t first_row = 78 + 0x42 * 10 * 4;
    for (size_t i = 0; i < original.size(); ++i)
        EXPECT_EQ(edited[i], original[i] ^ (i == first_row ? 1 : 0)) << "byte " << i;
    // What the font loader read back is the edited glyph, row by row.
    std::istringstream rows(saved[1]);
    for (int row = 0; row < 10; ++row) {
        std::string word;
        rows >> word;
        size_t at = first_row + size_t(row) * 4;
        uint32_t expected = edited[at] | edited[at + 1] << 8 | edited[at + 2] << 16
            | uint32_t(edited[at + 3]) << 24;
        EXPECT_EQ(std::stoul(word, nullptr, 16), expected) << "row " << row;
    }
}

TEST(Programs, UiprobeShowsTheEventsItsWindowReceives)
{
    SystemUnderTest system({ "/bin/uiprobe" });
    system.wait_for_console(R"(uiprobe\(1\) started: argc 1 "/bin/uiprobe", 0 environment)");
    auto window = system.execute("list-windows").at(0)["rect"];
    int x = window["x"], y = window["y"];
    struct {
        const char* what;
        std::function<void()> act;
        const char* line;
    } cases[] = {
        { "a click in the text field", [&] { system.click(x + 20, y + 40); },
            R"(uiprobe\(1\) MouseDown at 20,40 button 1 buttons 1\n)" },
        { "its release", [] {}, R"(uiprobe\(1\) MouseUp at 20,40 button 1 buttons 0\n)" },
        { "the field taking the focus", [] {}, R"(uiprobe\(1\) FocusIn text field\n)" },
        { "a shifted key",
            [&] {
                system.execute("key", { { "character", "Q" } });
            },
            R"(uiprobe\(1\) KeyDown key 81 text Q modifiers S--\n)" },
        { "a click on Beta", [&] { system.click(x + 100, y + 15); },
            R"(uiprobe\(1\) click Beta\n)" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        system.wait_idle();
        EXPECT_FALSE(system.wait_for_console(c.line).empty());
    }
}
