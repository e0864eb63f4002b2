/*
 * Checks that a graphics bitmap uses a caller's pixel array in place, maps the pixels of an icon
 * file, and refuses files and sizes that don't fit each other. The file tests write a scratch file
 * first and then load it with a size given by the caller, because the file holds bare pixels.
 * Where a HeapProbe is used, it is created before the loads and read after the bitmaps have gone
 * out of scope, so that memory left behind shows up. The last test covers the text bitmap, which
 * keeps the caller's string.
 */
#include "../tul/TestSupport.h"
#include "Fixtures.h"
#include <GuestTest.h>
#include <Rastel/CharacterBitmap.h>
#include <Rastel/GraphicsBitmap.h>

namespace {

// A 32 x 32 icon whose pixel (x, y) is 0xAA00_YYXX with the alpha byte 0xAA.
void make_icon(uint32_t (&pixels)[32 * 32])
{
    // Pixel (3, 2) becomes 0x80000203. No two pixels are equal, so a swapped axis or a shifted row
    // is noticed.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            pixels[y * 32 + x] = 0x80000000u | uint32_t(y) << 8 | uint32_t(x);
}

// Copies the four bytes instead of casting the pointer, so any offset works whatever its
// alignment.
uint32_t word_at(const uint8_t* bytes, size_t offset)
{
    uint32_t word;
    memcpy(&word, bytes + offset, 4);
    return word;
}

} // namespace

TEST(wrapper_keeps_size_pitch_and_pixels)
{
    static uint32_t pixels[6 * 4];
    for (unsigned i = 0; i < 24; ++i)
        pixels[i] = 0x01000000u + i;
    {
        auto bitmap = GraphicsBitmap::create_wrapper({ 6, 4 }, pixels);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->retain_count(), 1);
        EXPECT_EQ(bitmap->width(), 6);
        EXPECT_EQ(bitmap->height(), 4);
        // The pitch is in bytes, 6 pixels * 4, while scanline() steps in pixels: row 2 starts at 2
        // * 6 = 12.
        EXPECT_EQ(bitmap->pitch(), 24);
        EXPECT_TRUE(bitmap->rect() == Rect(0, 0, 6, 4));
        EXPECT_FALSE(bitmap->is_mapped());
        EXPECT_EQ(bitmap->data(), pixels);
        EXPECT_EQ(bitmap->scanline(2), pixels + 12);
        // The last pixel, 3 * 6 + 5 = 23.
        EXPECT_EQ(bitmap->scanline(3)[5], 0x01000000u + 23);
    }
    // The wrapper never owned them.
    for (unsigned i = 0; i < 24; ++i)
        EXPECT_EQ(pixels[i], 0x01000000u + i);
}

TEST(icon_file_maps_its_pixels_in_file_order)
{
    static uint32_t pixels[32 * 32];
    make_icon(pixels);
    ASSERT_TRUE(Fixtures::write_file("/tmp/rastel_bitmap_icon.rgb", pixels, sizeof pixels));
    auto bytes = reinterpret_cast<const uint8_t*>(pixels);

    HeapProbe probe;
    {
        auto icon = GraphicsBitmap::load_from_file("/tmp/rastel_bitmap_icon.rgb", { 32, 32 });
        ASSERT_TRUE(icon);
        EXPECT_TRUE(icon->is_mapped());
        EXPECT_EQ(icon->pitch(), 128);
        EXPECT_TRUE(icon->size() == Size(32, 32));
        EXPECT_EQ(icon->scanline(0)[0], word_at(bytes, 0));
        // Pixel 31 starts at byte 31 * 4 = 124, and the next row follows at 128 with no padding.
        EXPECT_EQ(icon->scanline(0)[31], word_at(bytes, 124));
        EXPECT_EQ(icon->scanline(1)[0], word_at(bytes, 128));
        EXPECT_EQ(icon->scanline(31)[31], 0x80001F1Fu);
    }
    EXPECT_EQ(probe.outstanding(), 0u);
}

TEST(icon_file_longer_than_its_pixels_is_accepted)
{
    static uint8_t bytes[4 * 4 * 4 + 100];
    for (unsigned i = 0; i < sizeof bytes; ++i)
        bytes[i] = uint8_t(i);
    ASSERT_TRUE(Fixtures::write_file("/tmp/rastel_bitmap_long.rgb", bytes, sizeof bytes));
    auto icon = GraphicsBitmap::load_from_file("/tmp/rastel_bitmap_long.rgb", { 4, 4 });
    ASSERT_TRUE(icon);
    // The last pixel covers bytes 60 to 63, which hold 0x3C to 0x3F with the lowest byte first.
    // The 100 extra bytes are ignored.
    EXPECT_EQ(icon->scanline(3)[3], 0x3F3E3D3Cu);
}

TEST(malformed_icon_files_are_refused)
{
    static uint8_t bytes[4096];
    memset(bytes, 0xFF, sizeof bytes);
    // A 32 x 32 icon needs 32 * 32 * 4 = 4096 bytes, so 4095 is one too few, and 32 x 33 would
    // need 4224. For 0x10000 x 0x10000 the product is 2^34, which wraps to 0 in 32 bits and would
    // then seem to fit any file.
    struct Case {
        const char* name;
        size_t file_length;
        Size size;
    } cases[] = {
        { "empty file", 0, { 32, 32 } },
        { "one byte", 1, { 32, 32 } },
        { "one pixel short", 4092, { 32, 32 } },
        { "one byte short", 4095, { 32, 32 } },
        { "large enough for a smaller icon only", 4096, { 32, 33 } },
        { "zero width", 4096, { 0, 32 } },
        { "negative height", 4096, { 32, -1 } },
        { "size beyond the address space", 4096, { 0x10000, 0x10000 } },
    };
    HeapProbe probe;
    for (auto& c : cases) {
        GuestTest::context("%s", c.name);
        // The same path is reused. write_file truncates it first, so the file is exactly
        // file_length bytes long in each round.
        ASSERT_TRUE(Fixtures::write_file("/tmp/rastel_bitmap_bad.rgb", bytes, c.file_length));
        auto icon = GraphicsBitmap::load_from_file("/tmp/rastel_bitmap_bad.rgb", c.size);
        EXPECT_FALSE(icon);
    }
    EXPECT_EQ(probe.outstanding(), 0u);
}

PROCESS_TEST(missing_icon_file_reports_open_on_console_and_stderr, 0,
    "open(/res/icons/no-such-icon.rgb) got fd=-1, failed: No such file or directory\n",
    "open: No such file or directory\n", "")
{
    // A file that can't be opened gives a null result and two messages, and the process carries
    // on.
    auto icon = GraphicsBitmap::load_from_file("/res/icons/no-such-icon.rgb", { 32, 32 });
    EXPECT_FALSE(icon);
}

TEST(character_bitmap_keeps_the_callers_text)
{
    static const char text[] = "# ## #";
    auto bitmap = CharacterBitmap::create_from_ascii(text, 3, 2);
    ASSERT_TRUE(bitmap);
    // The same pointer comes back, so no copy is made and the text has to outlive the bitmap.
    EXPECT_EQ(bitmap->bits(), text);
    EXPECT_EQ(bitmap->width(), 3u);
    EXPECT_EQ(bitmap->height(), 2u);
    EXPECT_TRUE(bitmap->size() == Size(3, 2));
    EXPECT_EQ(bitmap->retain_count(), 1);
}
