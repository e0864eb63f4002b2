// The window server's event half: what records input and invalidation make,
// for whom, in which order.

#include "winserver_test_support.h"

#include <gtest/gtest.h>

using namespace spawn::ws;
using namespace spawn::ws::test;

namespace {

class WinserverEvents : public ::testing::Test {
protected:
    // Two processes, one window each, B on top of A where they overlap.
    void SetUp() override
    {
        // A covers x 100 to 300 and y 100 to 250, B x 250 to 450 and y 200 to 350, so they overlap
        // in the 50 by 50 square from 250,200. B is made last, which puts it on top and makes it
        // active at the start of each test.
        a = server.create_window(1, params(rect_a, "A"));
        b = server.create_window(2, params(rect_b, "B"));
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        // Creating the windows queued activation records. They are removed so that tests can
        // compare whole queues.
        drain(server, 1);
        drain(server, 2);
    }
    WindowServer server;
    Rect rect_a { 100, 100, 200, 150 };
    Rect rect_b { 250, 200, 200, 150 };
    int a = 0, b = 0;
};

GUI_Event mouse(uint32_t type, int window, int x, int y, int button, uint32_t buttons)
{
    GUI_Event e;
    // expect_same compares raw bytes, so fields not set here, and any padding, must be zero. This
    // also lets mouse() build the expected activation records, with zeros for position and
    // buttons.
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.window_id = window;
    e.mouse.position = { x, y };
    e.mouse.button = static_cast<uint8_t>(button);
    e.mouse.buttons = buttons;
    return e;
}

void expect_same(const std::vector<GUI_Event>& got, const std::vector<GUI_Event>& want)
{
    // An ASSERT here leaves only this helper, which keeps the loop from reading past the shorter
    // list. The calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(GUI_Event)), 0)
            << "record " << i << ": type " << got[i].type << " window " << got[i].window_id
            << " at " << got[i].mouse.position.x << "," << got[i].mouse.position.y << " button "
            << int(got[i].mouse.button) << " buttons " << got[i].mouse.buttons;
}

} // namespace

TEST_F(WinserverEvents, NewWindowIsActivatedAndTheOldOneDeactivated)
{
    // The fixture's activation records are already drained, so this test needs a server of its
    // own.
    WindowServer fresh;
    int first = fresh.create_window(1, params({ 10, 30, 20, 20 }));
    int second = fresh.create_window(2, params({ 50, 30, 20, 20 }));
    // The first window gets both records, in this order: it was active until the second one was
    // made.
    EXPECT_EQ(types(drain(fresh, 1)),
        (std::vector<uint32_t> { GUI_Event::WindowActivated, GUI_Event::WindowDeactivated }));
    auto to_second = drain(fresh, 2);
    ASSERT_EQ(to_second.size(), 1u);
    EXPECT_EQ(to_second[0].type, GUI_Event::WindowActivated);
    EXPECT_EQ(to_second[0].window_id, second);
    EXPECT_EQ(fresh.active_window(), second);
    (void)first;
}

TEST_F(WinserverEvents, MouseRecordsInWindowCoordinatesWithButtonsHeld)
{
    // A's content starts at 100,100, so this reads as 20,10. B is still active: moving over A does
    // not activate it, but the press that follows does, which puts WindowActivated before the
    // first MouseDown.
    server.mouse_move(120, 110);
    server.mouse_button(1, true);
    // The last number of each record is the set of buttons held after the event, one bit per
    // button: 1, then 1 + 2 = 3, then 2 once button 1 is up, then 0. A second press on the active
    // window adds no activation.
    server.mouse_button(2, true);
    server.mouse_move(125, 112);
    server.mouse_button(1, false);
    server.mouse_button(2, false);
    expect_same(drain(server, 1),
        {
            mouse(GUI_Event::MouseMove, a, 20, 10, 0, 0),
            mouse(GUI_Event::WindowActivated, a, 0, 0, 0, 0),
            mouse(GUI_Event::MouseDown, a, 20, 10, 1, 1),
            mouse(GUI_Event::MouseDown, a, 20, 10, 2, 3),
            mouse(GUI_Event::MouseMove, a, 25, 12, 0, 3),
            mouse(GUI_Event::MouseUp, a, 25, 12, 1, 2),
            mouse(GUI_Event::MouseUp, a, 25, 12, 2, 0),
        });
}

TEST_F(WinserverEvents, MovesAreNeitherMergedNorSentToOthers)
{
    for (int x = 260; x < 270; ++x)
        server.mouse_move(x, 210);
    auto events = drain(server, 2);
    ASSERT_EQ(events.size(), 10u);
    // B starts at x = 250, so 260 to 269 become 10 to 19. Ten separate records must arrive, where
    // a merging queue would keep only the last.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(events[i].mouse.position.x, 10 + i);
    EXPECT_FALSE(server.has_events(1)) << "window A lies below B there";
    server.mouse_move(2, 2);
    EXPECT_FALSE(server.has_events(1) || server.has_events(2)) << "the desktop has no owner";
}

TEST_F(WinserverEvents, PressActivatesAndRaisesTheWindowUnderTheCursor)
{
    // This point lies in both windows. It is clicked before and after A is raised, so the two
    // results differ only by the stacking order.
    Point overlap { 260, 210 };
    click(server, overlap);
    EXPECT_EQ(server.active_window(), b) << "B is on top where they overlap";
    EXPECT_FALSE(server.has_events(1));
    drain(server, 2);

    // Inside A but clear of B, so A can be reached although B is on top.
    click(server, { 110, 110 });
    EXPECT_EQ(server.active_window(), a);
    EXPECT_EQ(server.windows().back().id, a) << "A is raised";
    EXPECT_EQ(types(drain(server, 1)),
        (std::vector<uint32_t> { GUI_Event::MouseMove, GUI_Event::WindowActivated,
            GUI_Event::MouseDown, GUI_Event::MouseUp }));
    EXPECT_EQ(types(drain(server, 2)), (std::vector<uint32_t> { GUI_Event::WindowDeactivated }));

    click(server, overlap);
    auto to_a = drain(server, 1);
    ASSERT_FALSE(to_a.empty());
    EXPECT_EQ(to_a.back().type, GUI_Event::MouseUp) << "now A gets presses in the overlap";
    EXPECT_FALSE(server.has_events(2));
}

TEST_F(WinserverEvents, CloseBoxPressSendsCloseRequestOnly)
{
    click(server, close_box_point(rect_a));
    auto events = drain(server, 1);
    // The activation comes because B was active before the press. The close box is part of the
    // frame, so neither the move over it nor the press and release reach the client as mouse
    // records.
    EXPECT_EQ(types(events),
        (std::vector<uint32_t> { GUI_Event::WindowActivated, GUI_Event::WindowCloseRequest }));
    EXPECT_EQ(events.back().window_id, a);
    EXPECT_EQ(server.windows().size(), 2u) << "closing is the owner's decision";
}

TEST_F(WinserverEvents, DraggingTheTitleBarMovesTheWindow)
{
    Point grab = title_point(rect_a);
    server.mouse_move(grab.x, grab.y);
    server.mouse_button(1, true);
    server.mouse_move(grab.x + 30, grab.y + 40);
    // Both moves are measured from the grab point, so the window ends 50,60 away and not at the
    // sum of the two, 80,100.
    server.mouse_move(grab.x + 50, grab.y + 60);
    server.mouse_button(1, false);
    // The button is already up, so this move must not carry the window any further.
    server.mouse_move(grab.x + 70, grab.y + 70);

    GUI_Rect r;
    ASSERT_EQ(server.get_rect(1, a, r), 0);
    EXPECT_EQ(Rect::from_gui(r), rect_a.translated(50, 60));
    for (const auto& e : drain(server, 1)) {
        EXPECT_NE(e.type, GUI_Event::MouseDown);
        EXPECT_NE(e.type, GUI_Event::MouseUp);
    }
}

TEST_F(WinserverEvents, DragKeepsTheTitleBarOnScreen)
{
    Point grab = title_point(rect_a);
    server.mouse_move(grab.x, grab.y);
    server.mouse_button(1, true);
    // Following the cursor exactly to the top row would push the bar off the screen by as much as
    // the grab point lay below the bar's top.
    server.mouse_move(grab.x, 0);
    server.mouse_button(1, false);
    GUI_Rect r;
    server.get_rect(1, a, r);
    // get_rect reports the content without its frame, so the bar's place has to be worked out from
    // it.
    EXPECT_GE(FrameStyle::title_bar_rect(Rect::from_gui(r)).y, 0);
}

TEST_F(WinserverEvents, TrackingWindowGetsMouseRecordsWhereverTheCursorIs)
{
    // Makes A active first, so that the later press over B has something to deactivate.
    click(server, { 110, 110 });
    drain(server, 1);
    drain(server, 2);
    ASSERT_EQ(server.set_cursor_tracking(1, a, true), 0);
    server.mouse_move(20, 30); // desktop
    // 300,260 is just outside A, whose edges at 300 and 250 are exclusive. Positions are still
    // counted from A's corner: 200,160 here, and -80,-70 for the desktop point before.
    server.mouse_move(300, 260); // over B only
    // The press still activates B as usual, so A loses the keyboard and is told so before it gets
    // the MouseDown. Tracking redirects the mouse records and nothing else.
    server.mouse_button(1, true);
    server.mouse_button(1, false);
    expect_same(drain(server, 1),
        {
            mouse(GUI_Event::MouseMove, a, -80, -70, 0, 0),
            mouse(GUI_Event::MouseMove, a, 200, 160, 0, 0),
            mouse(GUI_Event::WindowDeactivated, a, 0, 0, 0, 0),
            mouse(GUI_Event::MouseDown, a, 200, 160, 1, 1),
            mouse(GUI_Event::MouseUp, a, 200, 160, 1, 0),
        });
    EXPECT_EQ(types(drain(server, 2)), (std::vector<uint32_t> { GUI_Event::WindowActivated }))
        << "B is activated by the press but its records go to the tracking window";

    ASSERT_EQ(server.set_cursor_tracking(1, a, false), 0);
    server.mouse_move(21, 31);
    EXPECT_FALSE(server.has_events(1));
}

TEST_F(WinserverEvents, KeysGoToTheActiveWindowOnly)
{
    // No mouse event has been sent yet, so the keys can only follow the active window, which is B
    // from the setup.
    server.key('x', 'X', 0, true);
    server.key('x', 'X', 0, false);
    auto to_b = drain(server, 2);
    ASSERT_EQ(to_b.size(), 2u);
    EXPECT_EQ(to_b[0].type, GUI_Event::KeyDown);
    EXPECT_EQ(to_b[1].type, GUI_Event::KeyUp);
    EXPECT_EQ(to_b[0].key.character, 'x');
    EXPECT_EQ(to_b[0].key.key, 'X');

    click(server, { 110, 110 });
    drain(server, 1);
    server.key('Q', 'Q', 0x05, true);
    auto to_a = drain(server, 1);
    ASSERT_EQ(to_a.size(), 1u);
    EXPECT_EQ(to_a[0].window_id, a);
    EXPECT_EQ(to_a[0].key.modifiers, 0x05);
    // B hears that it lost the keyboard but gets no record of the Q.
    EXPECT_EQ(types(drain(server, 2)), (std::vector<uint32_t> { GUI_Event::WindowDeactivated }));
}

TEST_F(WinserverEvents, InvalidationMergesOverlappingPendingRequests)
{
    struct Case {
        const char* what;
        std::vector<Rect> requests;
        std::vector<Rect> records;
    };
    // A merged record is the smallest rect around both requests: 0..10 and 5..15 give 0..15 on
    // each axis, corners included that neither asked for. Clipping cuts 190..240 to 190..200 and
    // 140..190 to 140..150.
    std::vector<Case> cases {
        { "none means the whole window", { Rect {} }, { { 0, 0, 200, 150 } } },
        { "overlapping merge", { { 0, 0, 10, 10 }, { 5, 5, 10, 10 } }, { { 0, 0, 15, 15 } } },
        { "apart stay apart", { { 0, 0, 10, 10 }, { 50, 50, 10, 10 } },
            { { 0, 0, 10, 10 }, { 50, 50, 10, 10 } } },
        { "clipped to the window", { { 190, 140, 50, 50 } }, { { 190, 140, 10, 10 } } },
        { "outside the window is nothing", { { 300, 300, 5, 5 } }, {} },
        { "zero height is nothing", { { 0, 0, 5, 0 } }, {} },
    };
    for (const auto& c : cases) {
        for (const Rect& r : c.requests) {
            GUI_Rect g = r.to_gui();
            // An empty Rect in the table stands for a null pointer, which asks for the whole
            // window. A rect that is merely empty, such as the one of zero height, paints nothing.
            ASSERT_EQ(server.invalidate(1, a, r == Rect {} ? nullptr : &g), 0) << c.what;
        }
        // Must be asked before the drain, which takes the paints out and so also gives the next
        // case a clean start.
        EXPECT_EQ(server.paint_pending(), !c.records.empty()) << c.what;
        auto events = drain(server, 1);
        ASSERT_EQ(events.size(), c.records.size()) << c.what;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].type, GUI_Event::Paint) << c.what;
            EXPECT_EQ(events[i].window_id, a) << c.what;
            EXPECT_EQ(Rect::from_gui(events[i].paint_rect), c.records[i]) << c.what;
        }
    }
}

TEST_F(WinserverEvents, ADeliveredPaintIsNotMergedInto)
{
    GUI_Rect r { 0, 0, 10, 10 };
    server.invalidate(1, a, &r);
    ASSERT_TRUE(server.pop_event(1));
    EXPECT_FALSE(server.paint_pending());
    // The same rect again, after its record was popped. The client may already have begun that
    // paint, so the new request needs a record of its own.
    server.invalidate(1, a, &r);
    EXPECT_TRUE(server.paint_pending());
    EXPECT_EQ(drain(server, 1).size(), 1u);
}

TEST_F(WinserverEvents, QueueHookFiresWhenAQueueBecomesNonEmpty)
{
    std::vector<int> woken;
    WindowServerHooks hooks;
    hooks.events_available = [&](int pid) { woken.push_back(pid); };
    server.set_hooks(hooks);
    server.mouse_move(110, 110);
    // A's queue still holds the first move, so this one does not call the hook again.
    server.mouse_move(111, 110);
    EXPECT_EQ(woken, (std::vector<int> { 1 }));
    drain(server, 1);
    // Each process has its own queue: B's first record wakes 2, and A's next one wakes 1 again
    // because its queue was drained in between.
    server.mouse_move(260, 210);
    server.mouse_move(112, 110);
    EXPECT_EQ(woken, (std::vector<int> { 1, 2, 1 }));
}

TEST_F(WinserverEvents, DestroyDropsPendingRecordsAndPassesTheKeyboardOn)
{
    server.invalidate(2, b, nullptr);
    server.mouse_move(260, 210);
    ASSERT_EQ(server.destroy_window(2, b), 0);
    // B had both a paint and a mouse record waiting. A client must not receive records for a
    // window that no longer exists.
    EXPECT_FALSE(server.has_events(2));
    EXPECT_EQ(server.active_window(), a);
    EXPECT_EQ(types(drain(server, 1)), (std::vector<uint32_t> { GUI_Event::WindowActivated }));
}

TEST_F(WinserverEvents, FloodedQueueDropsInputButKeepsItsRepaint)
{
    WindowServerLimits limits;
    limits.max_queued_input = 4;
    WindowServer small(1024, 768, limits);
    int id = small.create_window(1, params({ 0, 30, 100, 100 }));
    // The activation record from creation takes one of the four places, so the moves to x = 1, 2
    // and 3 fit and the other seven are dropped.
    for (int x = 1; x <= 10; ++x)
        small.mouse_move(x, 40);
    GUI_Rect r { 0, 0, 5, 5 };
    small.invalidate(1, id, &r);
    auto events = drain(small, 1);
    // Four input records and the Paint. The repaint does not count against the input limit, since
    // a lost one would leave the window showing old content.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back().type, GUI_Event::Paint);
    EXPECT_EQ(small.dropped_input(1), 7u) << "activation took one of four places";
}
