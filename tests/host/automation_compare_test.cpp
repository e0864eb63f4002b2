// spawnctl compare's arithmetic: what counts as a difference, and the picture of it.

#include "automation/ImageCompare.h"

#include <gtest/gtest.h>

using namespace spawn;
using namespace spawn::automation;

// Compares small one-colour images in which single pixels are changed, so every expected count can
// be worked out by hand. The first test checks the counts from compare_images, the second the
// picture from difference_image. Both treat a pixel as different when a channel is off by more
// than the fuzz.
TEST(AutomationCompare, PixelsDifferWhenAChannelIsBeyondTheFuzz)
{
    ws::Image base(4, 3, 0xFF102030);
    struct Case {
        int x, y;
        uint32_t pixel;
        int fuzz;
        long long differing;
        int largest;
    };
    // Blue 0xFF against 0x30 is 255 - 48 = 207, so fuzz 206 counts the pixel and 207 lets it pass.
    // The largest difference is reported either way.
    for (const auto& c : std::vector<Case> {
             { 0, 0, 0xFF102030, 0, 0, 0 },
             { 0, 0, 0x00102030, 0, 0, 0 }, // alpha is not compared
             { 1, 2, 0xFF102031, 0, 1, 1 },
             { 1, 2, 0xFF102031, 1, 0, 1 },
             { 3, 1, 0xFF1020FF, 206, 1, 207 },
             { 3, 1, 0xFF1020FF, 207, 0, 207 },
             { 2, 0, 0xFF000000, 10, 1, 48 },
         }) {
        ws::Image other = base;
        other.row(c.y)[c.x] = c.pixel;
        Comparison r = compare_images(base, other, c.fuzz);
        EXPECT_TRUE(r.same_size);
        EXPECT_EQ(r.differing_pixels, c.differing) << std::hex << c.pixel << " fuzz " << c.fuzz;
        EXPECT_EQ(r.largest_difference, c.largest) << std::hex << c.pixel;
        EXPECT_EQ(r.matches(), c.differing == 0);
    }
    // Fuzz 255 forgives any colour, so only the size can fail here.
    Comparison sizes = compare_images(base, ws::Image(4, 4, 0xFF102030), 255);
    EXPECT_FALSE(sizes.same_size);
    EXPECT_FALSE(sizes.matches());
    EXPECT_EQ(sizes.differing_pixels, 4); // the row only one of them has
}

TEST(AutomationCompare, TheDifferencePictureMarksExactlyTheDifferingPixels)
{
    ws::Image a(3, 2, 0xFF808080), b = a;
    // Blue is off by 112 here, but by exactly the fuzz of 4 at 0,0, which stays unmarked.
    b.row(1)[2] = 0xFF8080F0;
    b.row(0)[0] = 0xFF808084;
    ws::Image diff = difference_image(a, b, 4);
    ASSERT_EQ(diff.width, 3);
    ASSERT_EQ(diff.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            bool marked = diff.at(x, y) == 0xFFFF0000;
            EXPECT_EQ(marked, x == 2 && y == 1) << x << "," << y;
            if (!marked) // faded, so red stands out against any content
                EXPECT_GE(diff.at(x, y) & 0xff, 192u);
        }
    ws::Image smaller(2, 2, 0xFF808080);
    EXPECT_EQ(difference_image(a, smaller, 0).at(2, 0), 0xFFFF0000u);
}
