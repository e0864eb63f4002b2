// The pointer router's mode: what a move does after each press and release,
// and what the end of a tracked or dragged window does to it.

#include "winserver/PointerRouter.h"
#include "winserver_test_support.h"

#include <gtest/gtest.h>

using namespace spawn::ws;
using namespace spawn::ws::test;
using Mode = PointerRouter::Mode;

namespace {

const Rect kContent { 100, 100, 200, 100 };
// One window with id 7, as 0 in a hit or a route means no window. The title bar lies above this
// content rect.
const PlacedWindow kWindows[] = { { 7, kContent } };

PointerHit at(Point p)
{
    return hit_test(kWindows, p);
}

} // namespace

TEST(PointerMode, HitTestNamesTheTopmostPart)
{
    // Later entries lie above earlier ones. 60,40 is inside the content of window 1, yet the
    // answer is window 2, whose title bar sits over its content starting at y = 60.
    const PlacedWindow stacked[] = { { 1, { 0, 30, 100, 100 } }, { 2, { 50, 60, 100, 100 } } };
    struct Case {
        Point p;
        int window;
        FramePart part;
    } cases[] = {
        { { 10, 40 }, 1, FramePart::Content },
        { { 60, 70 }, 2, FramePart::Content }, // both cover it: the upper one
        { { 60, 40 }, 2, FramePart::TitleBar },
        { { 500, 500 }, 0, FramePart::None },
    };
    for (const Case& c : cases) {
        PointerHit hit = hit_test(stacked, c.p);
        EXPECT_EQ(hit.window_id, c.window) << c.p.x << "," << c.p.y;
        EXPECT_EQ(hit.part, c.part) << c.p.x << "," << c.p.y;
    }
}

TEST(PointerMode, ATitleBarPressDragsUntilItsReleaseAndMovesCarryTheGrab)
{
    PointerRouter router;
    Point grab = title_point(kContent);
    PointerRoute press = router.press(1, grab, at(grab));
    EXPECT_EQ(router.mode(), Mode::Dragging);
    EXPECT_EQ(press.raise, 7);
    EXPECT_EQ(press.mouse_to, 0) << "the frame's press is the server's";

    // The hit is left empty because a drag does not depend on what is under the pointer. The
    // window keeps its distance to the grab point: 30 right and 5 down moves the content from
    // 100,100 to 130,105.
    PointerRoute move = router.move({ grab.x + 30, grab.y + 5 }, {});
    EXPECT_EQ(move.move_window, 7);
    EXPECT_EQ(move.move_to, (Point { kContent.x + 30, kContent.y + 5 }));
    EXPECT_EQ(move.mouse_to, 0);

    PointerRoute release = router.release(1, at(grab));
    EXPECT_EQ(release.mouse_to, 0) << "its release goes nowhere";
    EXPECT_EQ(router.mode(), Mode::Hover);
}

TEST(PointerMode, TrackingOutlivesADragAndEndsWithItsWindow)
{
    PointerRouter router;
    router.set_tracking(7, true);
    EXPECT_EQ(router.mode(), Mode::Tracking);
    // Neither the position nor the empty hit touches the window, yet tracking sends it the move.
    EXPECT_EQ(router.move({ 0, 0 }, {}).mouse_to, 7) << "wherever the pointer is";

    Point grab = title_point(kContent);
    router.press(1, grab, at(grab));
    // The drag takes precedence over tracking without clearing it, so the release can fall back to
    // it.
    EXPECT_EQ(router.mode(), Mode::Dragging);
    router.release(1, at(grab));
    EXPECT_EQ(router.mode(), Mode::Tracking);

    // Must clear the tracking too, or later moves would go to a window that is gone.
    router.forget(7);
    EXPECT_EQ(router.mode(), Mode::Hover);
    EXPECT_EQ(router.tracking_window(), 0);
}

TEST(PointerMode, ForgettingTheDraggedWindowEndsTheDragButNotTheHeldButton)
{
    PointerRouter router;
    Point grab = title_point(kContent);
    router.press(1, grab, at(grab));
    router.forget(7);
    EXPECT_EQ(router.mode(), Mode::Hover);
    // The hit names window 7's title bar again, but a move alone does not resume a drag.
    EXPECT_EQ(router.move(grab, at(grab)).move_window, 0);
    // The held buttons are a bit mask. The bit stays until the real release, so the press and its
    // release remain paired.
    EXPECT_EQ(router.buttons(), 1u);
    EXPECT_EQ(router.release(1, at(grab)).mouse_to, 0) << "still the frame's release";
    EXPECT_EQ(router.buttons(), 0u);
}

TEST(PointerMode, ButtonsOutsideTheThreeAndRepeatsDoNothing)
{
    PointerRouter router;
    Point inside { kContent.x + 5, kContent.y + 5 };
    // A button is a single bit out of 1, 2 and 4. 3 would be two at once, and the others are
    // outside the mask.
    for (int button : { 0, 3, 8, -1 }) {
        EXPECT_EQ(router.press(button, inside, at(inside)).mouse_to, 0) << button;
        EXPECT_EQ(router.buttons(), 0u) << button;
    }
    EXPECT_EQ(router.press(2, inside, at(inside)).mouse_to, 7);
    EXPECT_EQ(router.press(2, inside, at(inside)).mouse_to, 0) << "already held";
    EXPECT_EQ(router.release(4, at(inside)).mouse_to, 0) << "not held";
    // The refused repeat did not disturb the first press, so its release still reaches the window.
    EXPECT_EQ(router.release(2, at(inside)).mouse_to, 7);
}
