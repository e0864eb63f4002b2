// The banded region the compositor keeps what is still visible in: its
// operations against a plain set of pixels, its one form however it was
// built, its bounded room; and composition with it against the plain
// painter's algorithm on random window layouts.

#include "winserver/BandedRegion.h"
#include "winserver/Compositor.h"
#include "winserver/SystemFont.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace spawn::ws;

namespace {

// The pixels of a small grid, one flag each: what a region must hold.
constexpr int kGrid = 40;
// This is the plain model the region is checked against. It starts empty and stores pixel (x, y)
// at y * kGrid + x, so (3, 2) is flag 83.
struct PixelSet {
    std::vector<bool> in = std::vector<bool>(kGrid * kGrid, false);

    // Clips r to the grid, so parts outside it are dropped here while a region would keep them.
    // Operands therefore have to stay within 0..40, or the area check in holds_exactly fails.
    void set(const Rect& r, bool value)
    {
        Rect c = r.intersected({ 0, 0, kGrid, kGrid });
        for (int y = c.y; y < c.bottom(); ++y)
            for (int x = c.x; x < c.right(); ++x)
                in[y * kGrid + x] = value;
    }
    // Walks the whole grid, not just r, because the pixels to clear are the ones outside r.
    void intersect(const Rect& r)
    {
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                in[y * kGrid + x] = in[y * kGrid + x] && r.contains(x, y);
    }
};

// Whatever the region holds is the pixel set, and it is in its one form:
// bands top to bottom, none overlapping; in a band the rects share their
// rows, run left to right and do not touch; touching bands differ.
::testing::AssertionResult holds_exactly(const BandedRegion& region, const PixelSet& expected)
{
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x)
            if (region.contains(x, y) != expected.in[y * kGrid + x])
                return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    // contains() cannot tell a pixel covered by two rects from one covered once, and the loop
    // above asks only about grid pixels. If area() sums the rects, either kind of excess makes it
    // larger than the number of set flags.
    long long area = 0;
    for (bool b : expected.in)
        area += b;
    if (region.area() != area)
        return ::testing::AssertionFailure() << "rects overlap: area " << region.area();
    // The rects are read as one contiguous array: band points to the first rect of the current
    // band, last ends up one past its final rect, and previous_band is the start of the band
    // before.
    const Rect* band = region.begin();
    const Rect* previous_band = nullptr;
    while (band != region.end()) {
        const Rect* last = band;
        while (last != region.end() && last->y == band->y) {
            if (last->is_empty() || last->height != band->height)
                return ::testing::AssertionFailure() << "band at " << band->y << " is ragged";
            // Equality counts as touching because right() is the first column outside: a rect
            // ending at 30 followed by one starting at 30 should have been a single rect. The last
            // != band test keeps last - 1 from reaching back into the previous band.
            if (last != band && last->x <= (last - 1)->right())
                return ::testing::AssertionFailure() << "rects touch in band " << band->y;
            ++last;
        }
        if (previous_band) {
            // The previous band already passed the equal height check, so the bottom of its first
            // rect is the bottom of all of it.
            if (band->y < previous_band->bottom())
                return ::testing::AssertionFailure() << "bands overlap at " << band->y;
            // As the bands are adjacent in the array, band - previous_band is the previous band's
            // rect count. Equal columns are wrong only without a gap: after "subtract a band
            // across", {10, 10, 20, 5} and {10, 20, 20, 10} stay separate because the first ends
            // at 15 and the second starts at 20.
            bool same = band->y == previous_band->bottom() && last - band == band - previous_band;
            for (int i = 0; same && i < last - band; ++i)
                same = band[i].x == previous_band[i].x && band[i].width == previous_band[i].width;
            if (same)
                return ::testing::AssertionFailure() << "bands at " << band->y << " not merged";
        }
        previous_band = band;
        band = last;
    }
    return ::testing::AssertionSuccess();
}

// The random test casts random() % 3 to this type, so a new operation needs that modulus changed
// as well as a case in apply.
enum class Op { Unite, Intersect, Subtract };

// Applies one operation to both sides so that they can be compared afterwards. A refused operation
// fails the test, so this is only for regions that stay within their room. A failed ASSERT returns
// from this function alone: the caller carries on, with the pixels not updated.
void apply(BandedRegion& region, PixelSet& pixels, Op op, const Rect& r)
{
    switch (op) {
    case Op::Unite:
        ASSERT_TRUE(region.unite(r));
        pixels.set(r, true);
        break;
    case Op::Intersect:
        ASSERT_TRUE(region.intersect(r));
        pixels.intersect(r);
        break;
    case Op::Subtract:
        ASSERT_TRUE(region.subtract(r));
        pixels.set(r, false);
        break;
    }
}

} // namespace

TEST(CompositorRegion, OperationsOnOverlappingTouchingAndContainedRects)
{
    // Covers columns and rows 10 to 29; 30 is the first one outside, which is why the touching
    // operands start there.
    const Rect base { 10, 10, 20, 20 };
    struct Case {
        const char* name;
        Op op;
        Rect operand;
        std::vector<Rect> expected; // the region's rects, in order
    };
    // The hole shows how bands arise: cutting {15, 15, 5, 5} leaves rows 10 to 14 whole, splits
    // rows 15 to 19 into columns 10 to 14 and 20 to 29, and leaves rows 20 to 29 whole. That makes
    // four rects in three bands.
    const Case cases[] = {
        { "unite overlapping", Op::Unite, { 20, 20, 20, 20 },
            { { 10, 10, 20, 10 }, { 10, 20, 30, 10 }, { 20, 30, 20, 10 } } },
        { "unite touching at the right edge", Op::Unite, { 30, 10, 5, 20 },
            { { 10, 10, 25, 20 } } },
        { "unite touching below, same columns", Op::Unite, { 10, 30, 20, 5 },
            { { 10, 10, 20, 25 } } },
        { "unite touching below, other columns", Op::Unite, { 15, 30, 5, 5 },
            { base, { 15, 30, 5, 5 } } },
        { "unite a contained rect", Op::Unite, { 12, 12, 3, 3 }, { base } },
        { "unite a containing rect", Op::Unite, { 5, 5, 30, 30 }, { { 5, 5, 30, 30 } } },
        { "unite an apart rect on the same rows", Op::Unite, { 35, 10, 2, 20 },
            { { 10, 10, 20, 20 }, { 35, 10, 2, 20 } } },
        { "unite an empty rect", Op::Unite, { 0, 0, 0, 5 }, { base } },
        { "intersect overlapping", Op::Intersect, { 20, 20, 20, 20 }, { { 20, 20, 10, 10 } } },
        { "intersect touching", Op::Intersect, { 30, 10, 5, 20 }, {} },
        { "intersect contained", Op::Intersect, { 12, 12, 3, 3 }, { { 12, 12, 3, 3 } } },
        { "intersect containing", Op::Intersect, { 0, 0, 40, 40 }, { base } },
        { "subtract overlapping a corner", Op::Subtract, { 20, 20, 20, 20 },
            { { 10, 10, 20, 10 }, { 10, 20, 10, 10 } } },
        { "subtract touching", Op::Subtract, { 30, 10, 5, 20 }, { base } },
        { "subtract a contained rect: a hole", Op::Subtract, { 15, 15, 5, 5 },
            { { 10, 10, 20, 5 }, { 10, 15, 5, 5 }, { 20, 15, 10, 5 }, { 10, 20, 20, 10 } } },
        { "subtract a containing rect", Op::Subtract, { 0, 0, 40, 40 }, {} },
        { "subtract a band across", Op::Subtract, { 0, 15, 40, 5 },
            { { 10, 10, 20, 5 }, { 10, 20, 20, 10 } } },
        { "subtract a column down", Op::Subtract, { 15, 0, 5, 40 },
            { { 10, 10, 5, 20 }, { 20, 10, 10, 20 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandedRegion region(base);
        PixelSet pixels;
        pixels.set(base, true);
        apply(region, pixels, c.op, c.operand);
        // The pixel model checks the result independently of the hand-written list below, so a
        // slip in the table and a slip in the region can be told apart.
        EXPECT_TRUE(holds_exactly(region, pixels));
        EXPECT_EQ(std::vector<Rect>(region.begin(), region.end()), c.expected);
    }
}

TEST(CompositorRegion, RandomOperationsMatchThePixelsAndOneFormWhateverTheOrder)
{
    // A fixed seed gives the same sequence on each run, so the round and step in a failure message
    // are enough to reproduce it.
    std::mt19937 random(7);
    // The size is drawn after the position and limited by it, so a rect is never empty and never
    // leaves the grid: x = 35 allows widths 1 to 5.
    auto rect = [&] {
        int x = int(random() % 36), y = int(random() % 36);
        return Rect { x, y, 1 + int(random() % (40 - x)), 1 + int(random() % (40 - y)) };
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        BandedRegion region;
        PixelSet pixels;
        std::vector<Rect> united;
        for (int step = 0; step < 12; ++step) {
            Op op = Op(random() % 3);
            Rect r = rect();
            apply(region, pixels, op, r);
            // Stops at the first mismatch, since later steps build on this region and would only
            // repeat the failure.
            ASSERT_TRUE(holds_exactly(region, pixels)) << "step " << step;
        }
        // The same pixels built another way give the same rects.
        BandedRegion rebuilt;
        // Adding single pixels row by row forces merging in both directions: neighbours have to
        // join into runs, and finished rows with equal runs have to join into taller bands.
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x)
                if (pixels.in[y * kGrid + x])
                    ASSERT_TRUE(rebuilt.unite({ x, y, 1, 1 }));
        EXPECT_EQ(rebuilt, region);
        EXPECT_EQ(rebuilt.bounds(), region.bounds());
    }
}

TEST(CompositorRegion, IntersectedIsTheIntersection)
{
    BandedRegion region({ 0, 0, 40, 40 });
    // The holes are staggered so that their rows overlap: the first takes columns 3 to 6 in rows 2
    // to 10, the second columns 9 to 12 in rows 7 to 15. The cuts then meet bands with different
    // numbers of rects.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(region.subtract({ 3 + 6 * i, 2 + 5 * i, 4, 9 }));
    // The cuts lie inside, hang over the top left, miss the region, cover it all, and hit a single
    // pixel. That pixel, (10, 12), is inside the second hole, so its answer is empty although it
    // lies within the bounds.
    for (Rect cut : { Rect { 5, 5, 20, 20 }, Rect { -5, -5, 10, 60 }, Rect { 50, 50, 5, 5 },
             Rect { 0, 0, 40, 40 }, Rect { 10, 12, 1, 1 } }) {
        BandedRegion expected = region;
        ASSERT_TRUE(expected.intersect(cut));
        EXPECT_EQ(region.intersected(cut), expected) << cut.x << "," << cut.y;
    }
}

TEST(CompositorRegion, AnAnswerPastTheRoomIsRefusedAndTheRegionKept)
{
    // Single-pixel holes on every other column and row: one rect of the
    // answer per hole and gap, far past the room.
    BandedRegion region({ 0, 0, 400, 400 });
    bool refused = false;
    // Both loops stop at the first refusal, so the checks below see the region as that refusal
    // left it. Three holes in row 1 already make six rects: row 0, four pieces of row 1, and the
    // rows beneath.
    for (int y = 1; y < 400 && !refused; y += 2) {
        for (int x = 1; x < 400 && !refused; x += 2) {
            // Which subtraction will be refused is not known beforehand, so a copy is taken ahead
            // of each one.
            BandedRegion before = region;
            if (!region.subtract({ x, y, 1, 1 })) {
                refused = true;
                EXPECT_EQ(region, before) << "unchanged";
            }
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(region.size(), BandedRegion::max_rects);
    // A refused subtraction leaves more than the answer, never less.
    EXPECT_TRUE(region.contains(0, 0));

    // Edges past the end of int stay usable.
    BandedRegion huge({ 2147483000, 0, 2000, 10 });
    // 2147483000 + 2000 does not fit in an int, so the right edge is held at the largest int
    // instead of wrapping to a negative number.
    EXPECT_EQ(huge.bounds().right(), 2147483647);
    EXPECT_TRUE(huge.subtract({ 2147483600, 0, 10, 10 }));
    // The cut is as tall as the region, so it leaves one band with a piece on either side.
    EXPECT_EQ(huge.size(), 2u);
}

namespace {

// A random desktop of windows, each with a store of its own pattern; some
// stores smaller than the content, one window without pixels.
struct RandomScene {
    // The windows point into these buffers. Growing the outer vector moves the inner ones but
    // leaves their pixels where they are, so the pointers stay valid while the scene is built.
    std::vector<std::vector<uint32_t>> stores;
    std::vector<SceneWindow> windows;
    std::vector<std::string> titles;

    // Fully backed: every window's store is its content's size.
    RandomScene(uint32_t seed, int count, int screen_w, int screen_h, bool fully_backed = false)
    {
        std::mt19937 random(seed);
        auto below = [&](int n) { return int(random() % uint32_t(n)); };
        // Short strings are kept inside the string object, so a reallocation would move their
        // characters. Reserving first keeps the titles in place for windows that merely refer to
        // them.
        titles.reserve(count);
        for (int i = 0; i < count; ++i) {
            int w = 8 + below(screen_w / 2), h = 4 + below(screen_h / 2);
            // Positions run from -30 to screen_w + 9 and from -20 to screen_h + 19, so windows can
            // hang over any edge or lie wholly off the screen.
            Rect r { below(screen_w + 40) - 30, below(screen_h + 40) - 20, w, h };
            // The random number is drawn before fully_backed is looked at, here and below. The
            // same seed therefore gives the same window rects with and without the flag.
            int store_w = below(5) == 0 && !fully_backed ? w / 2 : w;
            int store_h = below(7) == 0 && !fully_backed ? h - h / 3 : h;
            stores.emplace_back(std::size_t(store_w) * store_h);
            for (std::size_t p = 0; p < stores.back().size(); ++p)
                stores.back()[p] = uint32_t(0x0102F3 * (i + 1) + p * 0x10307);
            titles.push_back("W" + std::to_string(i));
            bool no_pixels = below(11) == 0 && !fully_backed;
            windows.push_back({ r, no_pixels ? nullptr : stores.back().data(), store_w, store_h,
                titles.back(), i == count - 1 });
        }
    }
};

} // namespace

TEST(CompositorRegion, CullingDrawsWhatThePlainPaintersAlgorithmDraws)
{
    constexpr int kW = 320, kH = 240;
    auto font = SystemFont::load_file(SPAWN_SYSTEM_FONT_FILE);
    ASSERT_TRUE(font);
    for (int count : { 1, 2, 5, 12, 32, 48 }) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(::testing::Message() << count << " windows, seed " << seed);
            // Mixing in the count gives each pair its own layout: seed 1 with 2 windows uses 7921.
            RandomScene scene(seed * 7919 + count, count, kW, kH);
            Compositor plain(kW, kH);
            plain.set_font(&*font);
            plain.set_culling(false);
            plain.compose(plain.bounds(), scene.windows, Point { kW / 2, kH / 3 });

            Compositor culled(kW, kH);
            culled.set_font(&*font);
            culled.compose(culled.bounds(), scene.windows, Point { kW / 2, kH / 3 });
            // A refused cut-out leaves more to draw but need not change the picture, so the pixel
            // comparison alone would not reveal it.
            EXPECT_EQ(culled.last_stats().cut_outs_refused, 0);
            ASSERT_EQ(culled.framebuffer().pixels, plain.framebuffer().pixels);

            // Pieces of the screen recomposed over a stale picture, too.
            std::mt19937 random(seed);
            for (int i = 0; i < 8; ++i) {
                // Pieces can start up to 10 pixels before the screen and run past its far edges,
                // so clipping is exercised too.
                Rect r { int(random() % kW) - 10, int(random() % kH) - 10, 1 + int(random() % 120),
                    1 + int(random() % 90) };
                // The first composition drew a pointer and these do not. A piece over it has to
                // remove it, while outside the pieces it has to stay, the same in both pictures.
                culled.compose(r, scene.windows, std::nullopt);
                plain.compose(r, scene.windows, std::nullopt);
            }
            ASSERT_EQ(culled.framebuffer().pixels, plain.framebuffer().pixels);
        }
    }
}

TEST(CompositorRegion, ManyWindowsDrawEachVisiblePixelOnce)
{
    constexpr int kW = 1024, kH = 768;
    // Full backing lets each window hide everything under its content; partly backed ones would
    // let lower layers show and be drawn as well.
    RandomScene scene(99, 32, kW, kH, true);
    Compositor compositor(kW, kH);
    compositor.compose(compositor.bounds(), scene.windows, std::nullopt);
    const CompositionStats& drawn = compositor.last_stats();
    EXPECT_EQ(drawn.cut_outs_refused, 0);
    // Only shadows lie over what is below them: a few per cent.
    EXPECT_LT(drawn.pixels, (long long)kW * kH * 105 / 100);
}
