// Mutated and truncated font and icon files from a fixed seed: every one is
// either refused or gives something that reads without a fault, and the
// allocator's pool ends where it started.

#include "../tul/TestSupport.h"
#include "Fixtures.h"
#include <GuestTest.h>
#include <Rastel/Font.h>
#include <Rastel/GraphicsBitmap.h>

using Fixtures::FontImage;
using Fixtures::Random;

namespace {

constexpr uint32_t seed = 0x5EED1234;

// Reads land here, so the optimiser keeps them.
volatile uint32_t s_sink;

// Flips a few bytes, most in the header where the loader looks.
void mutate(uint8_t* bytes, size_t length, Random& random)
{
    unsigned flips = 1 + random.below(4);
    for (unsigned i = 0; i < flips; ++i) {
        size_t at = random.below(4) ? random.below(80) : random.below(uint32_t(length));
        bytes[at] = uint8_t(random.next());
    }
}

// A length that is short about half the time.
size_t cut(size_t length, Random& random)
{
    switch (random.below(4)) {
    case 0:
        return random.below(uint32_t(length));
    case 1:
        return length - 1 - random.below(8);
    default:
        return length;
    }
}

// Touches every row a font offers, as drawing would.
uint32_t read_all_rows(const Font& font)
{
    uint32_t sum = 0;
    for (int c = 0; c < 256; ++c)
        for (int r = 0; r < font.glyph_height(); ++r)
            sum += font.glyph_row(char(c), r);
    return sum;
}

} // namespace

TEST(mutated_font_images_are_refused_or_read_safely)
{
    static FontImage pristine;
    static FontImage image;
    Random random(seed);
    HeapProbe probe;
    unsigned accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        memcpy(image.bytes(), pristine.bytes(), Font::mapping_size);
        mutate(image.bytes(), FontImage::size, random);
        if (auto font = Font::load_from_memory(image.bytes())) {
            ++accepted;
            s_sink = read_all_rows(*font);
            EXPECT_EQ(font->glyph_width(), 8);
            EXPECT_EQ(font->glyph_height(), 10);
        }
    }
    EXPECT_EQ(probe.outstanding(), 0u);
    // Some survive (a flipped glyph byte), many do not: both paths ran.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, 3000u);
}

TEST(mutated_and_truncated_font_files_are_refused_or_read_safely)
{
    static FontImage pristine;
    static FontImage image;
    Random random(seed + 1);
    HeapProbe probe;
    unsigned accepted = 0, refused = 0;
    for (int round = 0; round < 150; ++round) {
        memcpy(image.bytes(), pristine.bytes(), Font::mapping_size);
        if (random.below(2))
            mutate(image.bytes(), FontImage::size, random);
        size_t length = cut(FontImage::size, random);
        ASSERT_TRUE(Fixtures::write_file("/tmp/rastel_mutated.font", image.bytes(), length));
        if (auto font = Font::load_from_file("/tmp/rastel_mutated.font")) {
            ++accepted;
            EXPECT_GE(length, FontImage::size);
            s_sink = read_all_rows(*font);
        } else {
            ++refused;
        }
    }
    EXPECT_EQ(probe.outstanding(), 0u);
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(refused, 0u);
}

TEST(truncated_icon_files_are_refused_or_read_safely)
{
    static uint32_t pixels[32 * 32];
    for (unsigned i = 0; i < 32 * 32; ++i)
        pixels[i] = 0xFF000000u | i;
    Random random(seed + 2);
    HeapProbe probe;
    unsigned accepted = 0, refused = 0;
    for (int round = 0; round < 150; ++round) {
        size_t length = cut(sizeof pixels, random);
        ASSERT_TRUE(Fixtures::write_file("/tmp/rastel_mutated.rgb", pixels, length));
        // Sometimes ask for a size the file does not have.
        Size size
            = random.below(4) ? Size(32, 32) : Size(1 + random.below(64), 1 + random.below(64));
        if (auto icon = GraphicsBitmap::load_from_file("/tmp/rastel_mutated.rgb", size)) {
            ++accepted;
            EXPECT_LE(size_t(size.width()) * size.height() * 4, length);
            uint32_t sum = 0;
            for (int y = 0; y < icon->height(); ++y)
                for (int x = 0; x < icon->width(); ++x)
                    sum += icon->scanline(y)[x];
            s_sink = sum;
        } else {
            ++refused;
        }
    }
    EXPECT_EQ(probe.outstanding(), 0u);
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(refused, 0u);
}
