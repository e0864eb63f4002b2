// Paint flashing: composed rects are outlined for a moment, then composed
// clean again; with flashing off nothing of it shows.

#include "winserver/PaintFlash.h"
#include "winserver_test_support.h"

#include <gtest/gtest.h>

using namespace spawn::ws;
using namespace spawn::ws::test;
using namespace std::chrono_literals;

namespace {

// Counts exact matches, each comparison adding 0 or 1. This works as long as nothing else on the
// screen has the flash colour.
long long flash_pixels(const Image& image)
{
    long long n = 0;
    for (uint32_t p : image.pixels)
        n += p == PaintFlash::color;
    return n;
}

// A server with one window, composed, and a repaint of part of it pending.
struct Scene {
    WindowServer server { 320, 200 };
    int window = 0;
    // Lies wholly inside the window's content, which starts at 20,40 and is 100 by 80.
    Rect repainted { 40, 60, 30, 20 }; // screen coordinates
    Scene()
    {
        window = server.create_window(1, params({ 20, 40, 100, 80 }, "T", 0x123456));
        server.compose();
        // Empties the list of composed rects, so a later take holds nothing from the window's
        // first appearance.
        server.take_composed();
    }
    void repaint()
    {
        // A client reports in window coordinates, so the content's origin is subtracted: 40 - 20
        // and 60 - 40 give 20,20.
        GUI_Rect r { repainted.x - 20, repainted.y - 40, repainted.width, repainted.height };
        server.paint_finished(1, window, r);
        server.compose();
    }
};

} // namespace

TEST(PaintFlash, OutlinesSitInsideTheRectAndExpire)
{
    PaintFlash flash;
    flash.set(true, 100ms);
    // Time is passed in, so expiry can be tested to the millisecond without sleeping.
    auto t0 = PaintFlash::Clock::now();
    // Covers columns 2 to 11 and rows 3 to 8, so 11,8 is its last pixel and 12,8 is already
    // outside.
    flash.add({ 2, 3, 10, 6 }, t0);
    Image image(20, 12, 0xFF000000);
    flash.draw(image);
    EXPECT_EQ(image.at(2, 3), PaintFlash::color);
    EXPECT_EQ(image.at(11, 8), PaintFlash::color) << "the far corner, still inside";
    EXPECT_EQ(image.at(12, 8), 0xFF000000u) << "just outside";
    EXPECT_EQ(image.at(1, 3), 0xFF000000u);
    EXPECT_EQ(image.at(6, 6), 0xFF000000u) << "the inside is not filled";
    // An outline expires when its full duration has passed, boundary included: nothing at 99 ms,
    // one rect at 100 ms. Taking it also removes it.
    EXPECT_TRUE(flash.take_expired(t0 + 99ms).empty());
    EXPECT_EQ(flash.take_expired(t0 + 100ms).size(), 1u);
    EXPECT_FALSE(flash.has_outlines());
}

TEST(PaintFlash, OutlinesAreBoundedOldestFirst)
{
    PaintFlash flash;
    flash.set(true, 100ms);
    auto now = PaintFlash::Clock::now();
    // add returns the rect it had to push out to make room, which is empty until the limit is
    // reached.
    for (std::size_t i = 0; i < PaintFlash::max_outlines; ++i)
        EXPECT_TRUE(flash.add({ int(i), 0, 1, 1 }, now).is_empty());
    // One more pushes out the first one added, the rect at x = 0, and the count stays at the
    // limit. The caller needs that rect to compose it clean.
    EXPECT_EQ(flash.add({ 500, 0, 1, 1 }, now), (Rect { 0, 0, 1, 1 }));
    EXPECT_EQ(flash.take_all().size(), PaintFlash::max_outlines);
}

TEST(PaintFlash, OffByDefaultAndScreenshotsAreUntouched)
{
    Scene scene;
    Image before = scene.server.render_screen(false);
    scene.repaint();
    EXPECT_EQ(flash_pixels(scene.server.screen()), 0);
    EXPECT_EQ(scene.server.render_screen(false).pixels, before.pixels);
}

TEST(PaintFlash, ARepaintIsOutlinedOnTheScreenThenComposedClean)
{
    Scene scene;
    Image clean = scene.server.render_screen(false);
    // Kept apart from the image above, because the later comparison with screen() must include the
    // pointer as well.
    Image clean_shown = scene.server.screen(); // the pointer too
    int changes = 0;
    WindowServerHooks hooks;
    hooks.screen_changed = [&] { ++changes; };
    scene.server.set_hooks(hooks);
    scene.server.set_paint_flash(true, 100ms);
    // Taken before the repaint, so the outline is no older than this. At t0 + 50ms it therefore
    // cannot have reached its 100 ms.
    auto t0 = PaintFlash::Clock::now();
    scene.repaint();
    const Rect& r = scene.repainted;
    for (const Image& shown : { scene.server.screen(), scene.server.render_screen(false) }) {
        EXPECT_EQ(shown.at(r.x, r.y), PaintFlash::color);
        EXPECT_EQ(shown.at(r.right() - 1, r.bottom() - 1), PaintFlash::color);
        EXPECT_EQ(shown.at(r.x + 5, r.y + 5), clean.at(r.x + 5, r.y + 5)) << "inside";
        EXPECT_EQ(shown.at(r.x - 1, r.y), clean.at(r.x - 1, r.y)) << "outside";
        // Only the repainted rect's edge is marked.
        EXPECT_EQ(flash_pixels(shown), 2LL * 2 * (r.width + r.height) - 16);
    }
    // Drops what the repaint owed, so the take at the end shows just what the expiry composed.
    scene.server.take_composed();
    changes = 0;
    scene.server.expire_paint_flash(t0 + 50ms);
    EXPECT_EQ(flash_pixels(scene.server.screen()), 2LL * 2 * (r.width + r.height) - 16);
    EXPECT_EQ(changes, 0) << "nothing to take away yet";
    scene.server.expire_paint_flash(t0 + 10s);
    EXPECT_EQ(scene.server.screen().pixels, clean_shown.pixels);
    EXPECT_GT(changes, 0) << "the display is told";
    ScreenRegion owed = scene.server.take_composed();
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(*owed.begin(), r) << "the cleaned rect is owed to the display";
}

TEST(PaintFlash, TurningItOffTakesEveryOutlineAway)
{
    Scene scene;
    Image clean = scene.server.render_screen(false);
    // Long enough that no outline runs out during the test, so switching off is what removes them.
    scene.server.set_paint_flash(true, 60s);
    scene.repaint();
    scene.server.mouse_move(200, 150); // the pointer's rects flash too
    scene.server.compose();
    EXPECT_GT(flash_pixels(scene.server.screen()), 0);
    scene.server.set_paint_flash(false);
    EXPECT_EQ(flash_pixels(scene.server.screen()), 0);
    EXPECT_EQ(scene.server.render_screen(false).pixels, clean.pixels);
    scene.repaint();
    EXPECT_EQ(flash_pixels(scene.server.screen()), 0) << "off again";
}
