/*
 * Checks fonts loaded from memory and from files against images built by FontImage, where row r of
 * glyph c holds c << 8 | r, so a row read from the wrong place gives itself away. Damaged headers,
 * other glyph sizes and shortened files must yield a null font, whereas wrong sizes passed
 * straight to the constructor stop the process. The images are static because glyph rows are read
 * in place and the buffer has to outlive the font. The default font is checked as one shared
 * object.
 */
#include "../tul/TestSupport.h"
#include "Fixtures.h"
#include <GuestTest.h>
#include <Rastel/Font.h>

using Fixtures::FontImage;

namespace {

// The loader is given no length, so the buffer must be as large as the loader expects; FontImage
// reserves the full mapping size for that.
RetainPtr<Font> load(const FontImage& image)
{
    return Font::load_from_memory(image.bytes());
}

} // namespace

TEST(font_image_gives_name_sizes_and_rows_in_place)
{
    static FontImage image("Fixture Sans");
    auto font = load(image);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->retain_count(), 1);
    EXPECT_STREQ(font->name().characters(), "Fixture Sans");
    EXPECT_EQ(font->glyph_width(), 8);
    EXPECT_EQ(font->glyph_height(), 10);
    // Glyph 65 row 0 is the word at 78 + 650 * 4, an odd address: read in place.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(font->glyph_rows('A')), image.bytes() + 2678);
    // 'A' is 65, or 0x41, which gives 0x4100 for row 0 and 0x4109 for row 9.
    EXPECT_EQ(font->glyph_row('A', 0), 0x4100u);
    EXPECT_EQ(font->glyph_row('A', 9), 0x4109u);
    EXPECT_EQ(font->glyph_row('\0', 0), 0u);
    // Codes above 127 are glyphs 128-255, never a negative index.
    EXPECT_EQ(font->glyph_row(char(0xC8), 3), 0xC803u);
    EXPECT_EQ(font->glyph_row(char(0xFF), 9), 0xFF09u);
    // A glyph takes 10 rows of 4 bytes, so glyph 255 starts 255 * 40 bytes after the 78-byte
    // header.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(font->glyph_rows(char(0xFF))),
        image.bytes() + 78 + 255 * 40);
}

TEST(font_names_fill_the_field_up_to_its_last_byte)
{
    static const char longest[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!";
    // The name field has 64 bytes, so 63 characters leave exactly one for the terminating NUL.
    static_assert(sizeof(longest) - 1 == 63);
    static FontImage image(longest);
    auto font = load(image);
    ASSERT_TRUE(font);
    EXPECT_STREQ(font->name().characters(), longest);

    // An empty name must come back as an empty string, not as a null one.
    static FontImage unnamed("");
    auto empty = load(unnamed);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->name().is_null());
    EXPECT_TRUE(empty->name().is_empty());
}

TEST(malformed_font_headers_are_refused)
{
    // Replaces one header byte. Offsets 0 to 3 hold the magic, 4 the width and 5 the height; the
    // name starts at 14, so its last byte is 14 + 63 = 77.
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    } cases[] = {
        { "magic in lower case", 1, 'f' },
        { "magic with a wrong first byte", 0, '?' },
        { "magic with a NUL", 3, 0 },
        { "magic with its last byte upper case", 3, 'T' },
        { "glyphs 9 wide", 4, 9 },
        { "glyphs 7 wide", 4, 7 },
        { "glyphs 0 wide", 4, 0 },
        { "glyphs 9 high", 5, 9 },
        { "glyphs 11 high", 5, 11 },
        { "glyphs 255 high", 5, 255 },
        { "name without its last NUL", 77, 'x' },
    };
    static FontImage image;
    HeapProbe probe;
    for (auto& c : cases) {
        GuestTest::context("%s", c.name);
        // The old byte is put back after the check, so each case has a single wrong byte and the
        // image is valid again at the end.
        uint8_t saved = image.bytes()[c.offset];
        image.bytes()[c.offset] = c.value;
        EXPECT_FALSE(load(image));
        image.bytes()[c.offset] = saved;
    }
    EXPECT_EQ(probe.outstanding(), 0u);
    // The unused header bytes are not looked at.
    memset(image.bytes() + 6, 0xFF, 8);
    // Loading succeeds with bytes 6 to 13 changed, which also confirms that the loop restored
    // everything else.
    EXPECT_TRUE(load(image));
}

PROCESS_TEST(
    wrong_magic_is_shown_as_characters, 0, "header.magic != '!Fnt', instead it's '!fnT'\n", "", "")
{
    static FontImage image;
    memcpy(image.bytes(), "!fnT", 4);
    EXPECT_FALSE(load(image));
}

PROCESS_TEST(unterminated_name_is_reported, 0, "Font name not fully null-terminated\n", "", "")
{
    static FontImage image;
    // Fills the whole name field, so no NUL remains anywhere in it.
    memset(image.bytes() + Font::name_offset, 'n', 64);
    EXPECT_FALSE(load(image));
}

PROCESS_TEST(
    wrong_glyph_size_is_reported_not_asserted, 0, "Font glyph size 16x16, not 8x10\n", "", "")
{
    static FontImage image("Big", 16, 16);
    // The loader has to look at the sizes before it constructs a Font, because the constructor
    // asserts on them.
    EXPECT_FALSE(load(image));
}

DEATH_TEST(constructor_insists_on_8_wide_glyphs, 253,
    "ASSERTION FAILED: m_glyph_width == error_glyph_width",
    "ASSERTION FAILED: m_glyph_width == error_glyph_width")
{
    // Room for 256 glyphs of 10 rows, so the width of 9 is the one thing wrong.
    static unsigned int rows[2560];
    Font font("wide", rows, 9, 10);
}

DEATH_TEST(constructor_insists_on_10_high_glyphs, 253,
    "ASSERTION FAILED: m_glyph_height == error_glyph_height",
    "ASSERTION FAILED: m_glyph_height == error_glyph_height")
{
    // The table is full-sized again; here just the height of 9 is wrong.
    static unsigned int rows[2560];
    Font font("short", rows, 8, 9);
}

TEST(every_font_has_its_error_glyph)
{
    static FontImage image;
    auto font = load(image);
    ASSERT_TRUE(font);
    const CharacterBitmap* glyph = font->error_bitmap();
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->width(), 8u);
    EXPECT_EQ(glyph->height(), 10u);
    static const char* const rows[] = {
        "..####..",
        ".#....#.",
        ".#....#.",
        ".#.##.#.",
        ".#.##.#.",
        "..####..",
        "...##...",
        ".######.",
        "...##...",
        "...##...",
    };
    for (int r = 0; r < 10; ++r) {
        GuestTest::context("row %d", r);
        // Compares only whether a cell is '#', so the bitmap may use any other character for blank
        // cells.
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(glyph->bits()[r * 8 + c] == '#', rows[r][c] == '#');
    }
}

TEST(font_files_shorter_than_header_and_glyphs_are_refused)
{
    static FontImage image;
    // The header and 256 glyphs of 40 bytes make 78 + 10240 = 10318 bytes. Anything shorter is
    // refused, even by one byte, while extra bytes after the glyphs are accepted.
    struct Case {
        const char* name;
        size_t length;
        bool accepted;
    } cases[] = {
        { "empty", 0, false },
        { "magic only", 4, false },
        { "header only", 78, false },
        { "one glyph", 78 + 40, false },
        { "one row short", FontImage::size - 4, false },
        { "one byte short", FontImage::size - 1, false },
        { "complete", FontImage::size, true },
        { "complete and padded to the mapping", Font::mapping_size, true },
    };
    HeapProbe probe;
    for (auto& c : cases) {
        GuestTest::context("%s", c.name);
        // Rewrites the same path, truncated first, so a longer file from an earlier round can't
        // fill in for missing bytes. The longest case still stays inside the image's buffer, which
        // is mapping_size bytes.
        ASSERT_TRUE(Fixtures::write_file("/tmp/rastel_font_cut.font", image.bytes(), c.length));
        auto font = Font::load_from_file("/tmp/rastel_font_cut.font");
        EXPECT_EQ(static_cast<bool>(font), c.accepted);
        // Row 9 of glyph 255 is the last word of the glyph data, so reading it shows that the font
        // reaches right to the end.
        if (font)
            EXPECT_EQ(font->glyph_row(char(0xFF), 9), 0xFF09u);
    }
    // Each font is released at the end of its round, so accepted and refused files alike must
    // leave nothing allocated.
    EXPECT_EQ(probe.outstanding(), 0u);
}

PROCESS_TEST(missing_font_file_reports_open_on_console_and_stderr, 0,
    "open(/res/fonts/Missing.font) got fd=-1, failed: No such file or directory\n",
    "open: No such file or directory\n", "")
{
    EXPECT_FALSE(Font::load_from_file("/res/fonts/Missing.font"));
}

TEST(default_font_is_loaded_once_and_kept)
{
    Font& first = Font::default_font();
    Font& second = Font::default_font();
    // Comparing addresses shows that both calls return the same object, not two equal fonts.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.glyph_rows('A'), second.glyph_rows('A'));
    EXPECT_STREQ(first.name().characters(), "NelvaRegular8x10");
    EXPECT_EQ(first.glyph_width(), 8);
    EXPECT_EQ(first.glyph_height(), 10);
    // The system font's blank has no ink, its 'A' some.
    unsigned blank_ink = 0, a_ink = 0;
    for (int r = 0; r < 10; ++r) {
        // Collects the bits of all ten rows, so the result is 0 only if no row has a pixel set.
        blank_ink |= first.glyph_row(' ', r);
        a_ink |= first.glyph_row('A', r);
    }
    EXPECT_EQ(blank_ink, 0u);
    EXPECT_NE(a_ink, 0u);
}
