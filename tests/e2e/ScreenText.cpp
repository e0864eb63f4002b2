/*
 * Recognises text by exact comparison of bitmaps. Each character cell of the picture is reduced to
 * a pattern of ink bits, which is compared with the font's printable glyphs in code order. The
 * starting point must therefore lie exactly on the text's cell grid.
 */
#include "ScreenText.h"

#include <gtest/gtest.h>

namespace e2e {

using spawn::ws::SystemFont;

namespace {

// A cell's ink, one word per row, bit 0 leftmost, as the font keeps glyphs.
std::array<uint32_t, SystemFont::glyph_height> cell_ink(
    const spawn::ws::Image& picture, int x, int y, uint32_t background)
{
    std::array<uint32_t, SystemFont::glyph_height> rows {};
    for (int row = 0; row < SystemFont::glyph_height; ++row)
        for (int column = 0; column < SystemFont::glyph_width; ++column) {
            int px = x + column, py = y + row;
            // Pixels outside the picture count as background, so a cell beyond its edge reads as
            // blank.
            bool inside = px >= 0 && py >= 0 && px < picture.width && py < picture.height;
            if (inside && (picture.at(px, py) & 0xffffff) != (background & 0xffffff))
                rows[size_t(row)] |= 1u << column;
        }
    return rows;
}

} // namespace

std::vector<std::string> read_screen_text(const spawn::ws::Image& picture, const SystemFont& font,
    int x, int y, int columns, int rows, uint32_t background)
{
    std::vector<std::string> lines;
    for (int row = 0; row < rows; ++row) {
        std::string line;
        for (int column = 0; column < columns; ++column) {
            auto ink = cell_ink(picture, x + column * SystemFont::glyph_width,
                y + row * SystemFont::glyph_height, background);
            char found = '\x7f';
            // '\x7f' doubles as the "nothing found yet" mark; it lies just past '~', so no
            // candidate can equal it. The first matching glyph wins.
            for (int c = ' '; c <= '~' && found == '\x7f'; ++c) {
                bool same = true;
                for (int r = 0; r < SystemFont::glyph_height && same; ++r)
                    same = font.row(uint8_t(c), r) == ink[size_t(r)];
                if (same)
                    found = char(c);
            }
            line += found;
        }
        // In a line of blanks the search gives npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

const SystemFont& system_font()
{
    // Loaded once, on the first call. A failed load is reported in the test that made that call,
    // and later callers get the same default-constructed font.
    static const SystemFont font = [] {
        auto loaded = SystemFont::load_file(
            std::string(SPAWN_ROOT_PATH) + spawn::ws::system_font_guest_path);
        EXPECT_TRUE(loaded) << loaded.error().message();
        return loaded ? *loaded : SystemFont {};
    }();
    return font;
}

} // namespace e2e
