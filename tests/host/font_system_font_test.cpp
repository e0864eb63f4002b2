// The built system font file, its loader and its compiler.

#include "FontSource.h"
#include "winserver/SystemFont.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

using spawn::ws::SystemFont;

namespace {

// An unreadable file gives an empty vector, so tests check the size before they index into the
// bytes.
std::vector<uint8_t> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Glyphs follow a 78-byte header, 10 rows each, every row a little-endian 32-bit word. Row 1 of
// 'A' (65) is at 78 + 651 * 4 = 2682. Nothing is bounds-checked here, so the caller must have
// checked the file size.
uint32_t row_word(const std::vector<uint8_t>& f, int ch, int row)
{
    std::size_t at = 78 + (static_cast<std::size_t>(ch) * 10 + row) * 4;
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16
        | uint32_t(f[at + 3]) << 24;
}

} // namespace

TEST(FontFile, HeaderOfTheInstalledSystemFont)
{
    auto f = read_file(SPAWN_SYSTEM_FONT_FILE);
    // The header's 78 bytes plus 256 glyphs of 10 rows of 4 bytes: 78 + 10240 = 10318.
    ASSERT_EQ(f.size(), 10318u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "!Fnt");
    EXPECT_EQ(f[4], 8);
    EXPECT_EQ(f[5], 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[14])), "NelvaRegular8x10");
    // The name field runs from byte 14 to byte 77, so a NUL in its last byte keeps a C-string read
    // of it inside the field.
    EXPECT_EQ(f[77], 0) << "the name field ends with NUL";
}

TEST(FontFile, GlyphRowsAsDrawnInTheSource)
{
    auto f = read_file(SPAWN_SYSTEM_FONT_FILE);
    ASSERT_EQ(f.size(), 10318u);
    struct Case {
        char ch;
        int row;
        // Drawings read left to right while bits count up from the lowest: "..###..." sets bits 2,
        // 3 and 4, which is 4 + 8 + 16 = 0x1C.
        uint32_t word; // bit 0 is the leftmost pixel
    };
    for (const auto& c : std::vector<Case> {
             { 'A', 0, 0x00 }, // ........
             { 'A', 1, 0x1C }, // ..###...
             { 'A', 4, 0x3E }, // .#####..
             { 'A', 7, 0x22 }, // .#...#..
             { 'g', 9, 0x1C }, // ..###... (descender)
             { 'L', 7, 0x3E }, // .#####..
             { '|', 8, 0x08 }, // ...#....
             { ' ', 4, 0x00 },
         })
        EXPECT_EQ(row_word(f, c.ch, c.row), c.word) << "'" << c.ch << "' row " << c.row;
}

TEST(FontFile, EveryPrintableCharacterHasItsOwnInkedGlyph)
{
    auto font = SystemFont::load_file(SPAWN_SYSTEM_FONT_FILE);
    ASSERT_TRUE(font) << font.error().message();
    std::set<std::vector<uint32_t>> seen;
    // The range starts after the space, which is rightly blank and would fail the ink check.
    for (int ch = '!'; ch <= '~'; ++ch) {
        std::vector<uint32_t> rows;
        uint32_t ink = 0;
        for (int r = 0; r < 10; ++r) {
            rows.push_back(font->row(static_cast<unsigned char>(ch), r));
            // The rows are merged into one mask, so a single test after the loop finds a blank
            // glyph or a pixel in column 8 or beyond.
            ink |= rows.back();
        }
        EXPECT_NE(ink, 0u) << "'" << char(ch) << "' is blank";
        EXPECT_EQ(ink & ~0xFFu, 0u) << "'" << char(ch) << "' inks beyond 8 columns";
        // insert reports false when an equal set of rows is already there, meaning two characters
        // are drawn alike.
        EXPECT_TRUE(seen.insert(rows).second) << "'" << char(ch) << "' looks like another glyph";
    }
}

TEST(FontLoader, RejectsMalformedFiles)
{
    auto good = read_file(SPAWN_SYSTEM_FONT_FILE);
    ASSERT_EQ(good.size(), SystemFont::file_size);
    // The undamaged bytes must load first; otherwise the refusals below could come from something
    // other than the damage.
    ASSERT_TRUE(SystemFont::from_bytes(good));
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    for (const auto& c : std::vector<Case> {
             { "short", [](auto& f) { f.resize(f.size() - 1); } },
             { "magic in lower case", [](auto& f) { f[1] = 'f'; } },
             { "no magic", [](auto& f) { f[0] = 'X'; } },
             { "glyphs 9 wide", [](auto& f) { f[4] = 9; } },
             { "glyphs 8 tall", [](auto& f) { f[5] = 8; } },
             { "name not terminated", [](auto& f) { f[77] = 'x'; } },
         }) {
        // Each case damages its own copy in one respect, so a refusal can be put down to that
        // change.
        auto bad = good;
        c.damage(bad);
        auto font = SystemFont::from_bytes(bad);
        ASSERT_FALSE(font) << c.what;
        EXPECT_FALSE(font.error().message().empty()) << c.what;
    }
    EXPECT_FALSE(SystemFont::load_file("/nonexistent/font"));
}

TEST(FontCompiler, CompilesASmallSource)
{
    std::string error;
    auto bytes
        = spawn::fontc::compile_font("; test\nname Tiny\nsize 8 2\nchar 'x'\n#......#\n.#....#.\n"
                                     "char 0x41\n........\n########\n",
            &error);
    ASSERT_TRUE(bytes) << error;
    ASSERT_EQ(bytes->size(), 78u + 256 * 2 * 4);
    // Glyphs are 2 rows tall here, so the stride is 2 instead of 10. Reading the low two bytes of
    // each word is enough for 8 columns.
    auto word = [&](int ch, int row) {
        std::size_t at = 78 + (static_cast<std::size_t>(ch) * 2 + row) * 4;
        return uint32_t((*bytes)[at]) | uint32_t((*bytes)[at + 1]) << 8;
    };
    // "#......#" sets bits 0 and 7, 1 + 128 = 0x81; the next row sets bits 1 and 6, 2 + 64 = 0x42.
    EXPECT_EQ(word('x', 0), 0x81u);
    EXPECT_EQ(word('x', 1), 0x42u);
    EXPECT_EQ(word('A', 1), 0xFFu);
    // 'B' is not drawn in the source, so its rows stay zero and the file still has room for all
    // 256 glyphs.
    EXPECT_EQ(word('B', 0), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data() + 14)), "Tiny");
}

TEST(FontCompiler, ReportsMalformedSourcesWithTheirLine)
{
    struct Case {
        const char* what;
        const char* source;
        const char* line;
    };
    // Character 97 is 'a' again, so the duplicate is reported at its char line, 5. In the
    // changed-size case glyph 255 drawn at 2 rows ends at byte 2126, while a font of 1 row is 1102
    // bytes long.
    for (const auto& c : std::vector<Case> {
             { "short row", "name T\nsize 8 1\nchar 'a'\n#.#\n", "line 4" },
             { "foreign cell", "name T\nsize 8 1\nchar 'a'\n#..x....\n", "line 4" },
             { "drawn twice", "name T\nsize 8 1\nchar 'a'\n........\nchar 97\n........\n",
                 "line 5" },
             { "glyph before size", "name T\nchar 'a'\n", "line 2" },
             { "bad code", "name T\nsize 8 1\nchar 300\n", "line 3" },
             { "ends early", "name T\nsize 8 2\nchar 'a'\n........\n", "" },
             { "no name", "size 8 1\n", "" },
             { "unknown word", "name T\nsize 8 1\nglyph 'a'\n", "line 3" },
             // Glyphs already drawn at one size would overrun the file of another.
             { "size changed", "name T\nsize 8 2\nchar 255\n........\n........\nsize 8 1\n",
                 "line 6" },
             { "size given twice", "name T\nsize 8 1\nsize 8 1\n", "line 3" },
         }) {
        std::string error;
        EXPECT_FALSE(spawn::fontc::compile_font(c.source, &error)) << c.what;
        EXPECT_NE(error.find(c.line), std::string::npos) << c.what << ": " << error;
    }
}
