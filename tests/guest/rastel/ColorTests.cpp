/*
 * Checks how a colour packs alpha, red, green and blue into one 32-bit word, and how blend() lays
 * one colour over another. Tables fix the named colours and a few blends by value. Two more tests
 * work out each channel separately and compare it with the packed result, first for selected
 * levels and then for every alpha with every pair of levels. A blended colour is expected to have
 * alpha 0, whatever alpha its inputs had.
 */
#include <GuestTest.h>
#include <Rastel/Color.h>

TEST(named_colours_have_their_values_and_no_alpha)
{
    struct Case {
        Color::NamedColor name;
        int value;
        uint8_t red, green, blue;
        RGBA32 expected;
    };
    const Case cases[] = {
        { Color::Black, 0, 0, 0, 0, 0x000000 },
        { Color::White, 1, 255, 255, 255, 0xFFFFFF },
        { Color::Red, 2, 255, 0, 0, 0xFF0000 },
        { Color::Green, 3, 0, 255, 0, 0x00FF00 },
        { Color::Blue, 4, 0, 0, 255, 0x0000FF },
        { Color::Yellow, 5, 255, 255, 0, 0xFFFF00 },
        { Color::Magenta, 6, 255, 0, 255, 0xFF00FF },
        { Color::DarkGray, 7, 64, 64, 64, 0x404040 },
        { Color::MidGray, 8, 127, 127, 127, 0x7F7F7F },
        { Color::LightGray, 9, 192, 192, 192, 0xC0C0C0 },
    };
    for (auto& c : cases) {
        // Pins the enumerator's number as well as its colour, so reordering the names fails here.
        EXPECT_EQ(static_cast<int>(c.name), c.value);
        Color color(c.name);
        EXPECT_EQ(color.value(), c.expected);
        EXPECT_EQ(color.red(), c.red);
        EXPECT_EQ(color.green(), c.green);
        EXPECT_EQ(color.blue(), c.blue);
        EXPECT_EQ(color.alpha(), 0);
        EXPECT_TRUE(color == Color(c.red, c.green, c.blue));
    }
}

TEST(components_and_raw_values)
{
    // Needs the constructor and value() to work at compile time; the same value is then checked at
    // run time.
    static_assert(Color(255, 192, 192).value() == 0x00FFC0C0u);
    Color window_background(255, 192, 192);
    EXPECT_EQ(window_background.value(), 0x00FFC0C0u);
    EXPECT_EQ(window_background.alpha(), 0);

    Color raw(0x80123456u);
    EXPECT_EQ(raw.alpha(), 0x80);
    EXPECT_EQ(raw.red(), 0x12);
    EXPECT_EQ(raw.green(), 0x34);
    EXPECT_EQ(raw.blue(), 0x56);
    EXPECT_EQ(raw.value(), 0x80123456u);

    // In memory the bytes run blue, green, red, alpha.
    RGBA32 word = raw.value();
    // The lowest byte comes first on this little-endian machine, so 0x80123456 is stored as 56 34
    // 12 80.
    auto* bytes = reinterpret_cast<const uint8_t*>(&word);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0x80);
}

TEST(blend_lays_the_source_over_by_its_alpha)
{
    struct Case {
        RGBA32 destination;
        RGBA32 source;
        RGBA32 expected;
    };
    // Each channel is (destination * (256 - alpha) + source * alpha) >> 8. White at alpha 0x80
    // over black gives 255 * 128 >> 8 = 127, or 0x7F. At alpha 255 it gives 255 * 255 >> 8 = 254,
    // and at alpha 0 the destination keeps its colour but loses its alpha byte.
    const Case cases[] = {
        { 0x000000, 0x80FFFFFF, 0x7F7F7F },
        { 0x12345678, 0x00FFFFFF, 0x00345678 },
        { 0x12345678, 0x00000000, 0x00345678 },
        // Alpha 255 falls just short of the source.
        { 0x000000, 0xFFFFFFFF, 0xFEFEFE },
        { 0xFFFFFF, 0xFF000000, 0x000000 },
        { 0x808080, 0xFF000000, 0x000000 },
        { 0xFF0000, 0x800000FF, 0x7F007F },
        { 0xFFFFFFFF, 0x40000000, 0xBFBFBF },
    };
    for (auto& c : cases)
        EXPECT_EQ(Color(c.destination).blend(Color(c.source)).value(), c.expected);
}

TEST(blend_matches_the_channel_by_channel_formula)
{
    // The packed computation must agree with blending each channel alone,
    // for every alpha and channel values at the extremes and in between.
    const uint8_t levels[] = { 0, 1, 0x7F, 0x80, 0xC3, 0xFE, 0xFF };
    int mismatches = 0;
    for (unsigned alpha = 0; alpha < 256; ++alpha) {
        for (uint8_t d : levels) {
            for (uint8_t s : levels) {
                // The three channels are derived differently from d, so a mix-up between them
                // shows: d = 0 gives 0, 255 and 0x5A.
                Color destination(d, static_cast<uint8_t>(255 - d), static_cast<uint8_t>(d ^ 0x5A));
                // ~s works on a promoted int, so without the cast its upper bits would spill into
                // red and alpha. For s = 1 the cast keeps just 0xFE.
                Color source(
                    (alpha << 24) | (s << 16) | (static_cast<uint8_t>(~s) << 8) | (s ^ 0x3C));
                Color result = destination.blend(source);
                auto channel = [alpha](unsigned dc, unsigned sc) {
                    // The weights add up to 256, so the sum is at most 255 * 256 and the shifted
                    // result fits in a byte.
                    return (dc * (256 - alpha) + sc * alpha) >> 8;
                };
                if (result.red() != channel(destination.red(), source.red())
                    || result.green() != channel(destination.green(), source.green())
                    || result.blue() != channel(destination.blue(), source.blue())
                    || result.alpha() != 0)
                    ++mismatches;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(blend_equals_the_plain_formula_for_every_alpha_and_channel_pair)
{
    // Every alpha against every destination and source level in every
    // lane, with the destination's alpha byte set as well: the packed,
    // one-product-per-word computation must give the plain formula's bytes.
    int mismatches = 0;
    RGBA32 first_destination = 0, first_source = 0;
    // These loops make 256 * 256 * 256, about 16.8 million, comparisons, so mismatches are counted
    // and checked once at the end.
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned d = 0; d < 256; ++d) {
            for (unsigned s = 0; s < 256; ++s) {
                // Red blends s over d, green d over s, and blue 255 - s over 255 - d. Two loops
                // are therefore enough to bring every pair of levels into all three lanes.
                RGBA32 destination = ((d ^ s) << 24) | (d << 16) | (s << 8) | (255 - d);
                RGBA32 source = (a << 24) | (s << 16) | (d << 8) | (255 - s);
                auto plain
                    = [a](unsigned dc, unsigned sc) { return (dc * (256 - a) + sc * a) >> 8; };
                RGBA32 expected
                    = (plain(d, s) << 16) | (plain(s, d) << 8) | plain(255 - d, 255 - s);
                // The counter is touched only on a mismatch, and its old value is 0 only for the
                // first, so the recorded pair is the earliest failure.
                if (Color(destination).blend(Color(source)).value() != expected
                    && mismatches++ == 0) {
                    first_destination = destination;
                    first_source = source;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Both stay 0 when nothing differs; otherwise these checks expose the colours of the first
    // failure.
    EXPECT_EQ(first_destination, 0u);
    EXPECT_EQ(first_source, 0u);
}

DEATH_TEST(name_outside_the_table_fails, 253,
    "ASSERTION FAILED: false\nRastel/Color.cpp:", "ASSERTION FAILED: false\nRastel/Color.cpp:")
{
    // The named colours end at 9, so 10 is the first value without an entry.
    Color color(static_cast<Color::NamedColor>(10));
    (void)color;
}
