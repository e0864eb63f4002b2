// The widget: defaults, geometry, hit testing, the dispatch to handlers,
// repaint coalescing and the default paint.

#include "EventLog.h"
#include <GuestTest.h>
#include <Rastel/Font.h>
#include <gui.h>
#include <gui/GEvent.h>
#include <gui/GEventLoop.h>
#include <gui/GWidget.h>
#include <gui/GWindow.h>
#include <stdio.h>

namespace {

// HandlerSpy writes here and the tests read it. A test that uses it clears it first, so that what
// an earlier test or table row logged is not counted.
EventLog s_log;

// Logs which handler each event reached.
class HandlerSpy : public GWidget {
public:
    explicit HandlerSpy(GWidget* parent = nullptr)
        : GWidget(parent)
    {
    }
    // None of these overrides calls its GWidget version, so the log holds the dispatch alone: a
    // spy paints nothing and takes no default action.
    void paint_event(GPaintEvent&) override { s_log.add("paint"); }
    void show_event(GShowEvent&) override { s_log.add("show"); }
    void hide_event(GHideEvent&) override { s_log.add("hide"); }
    void keydown_event(GKeyEvent&) override { s_log.add("keydown"); }
    void keyup_event(GKeyEvent&) override { s_log.add("keyup"); }
    void mousemove_event(GMouseEvent&) override { s_log.add("mousemove"); }
    void mousedown_event(GMouseEvent&) override { s_log.add("mousedown"); }
    void mouseup_event(GMouseEvent&) override { s_log.add("mouseup"); }
    void focusin_event(GEvent&) override { s_log.add("focusin"); }
    void focusout_event(GEvent&) override { s_log.add("focusout"); }
    void timer_event(GTimerEvent&) override { s_log.add("timer"); }
};

} // namespace

TEST(a_new_widget_has_its_defaults)
{
    GWidget widget(nullptr);
    EXPECT_EQ(widget.relative_rect(), Rect(0, 0, 0, 0));
    EXPECT_EQ(widget.background_color().value(), 0xC0C0C0u);
    EXPECT_EQ(widget.foreground_color().value(), 0x000000u);
    // Compares addresses: the widget must refer to the shared default font, not to an equal copy.
    EXPECT_EQ(&widget.font(), &Font::default_font());
    EXPECT_TRUE(widget.fill_with_background_color());
    EXPECT_FALSE(widget.accepts_focus());
    EXPECT_FALSE(widget.has_pending_paint());
    EXPECT_STREQ(widget.class_name(), "GWidget");
    EXPECT_EQ(widget.window(), nullptr);
    EXPECT_EQ(widget.parent(), nullptr);
}

TEST(each_event_type_reaches_its_handler)
{
    struct Row {
        GEvent* event;
        const char* handler;
    };
    GPaintEvent paint({ 0, 0, 1, 1 });
    GShowEvent show;
    GHideEvent hide;
    GKeyEvent keydown(GEvent::KeyDown, 1), keyup(GEvent::KeyUp, 1);
    GMouseEvent move(GEvent::MouseMove, {}, 0, GMouseButton::None);
    GMouseEvent down(GEvent::MouseDown, {}, 1, GMouseButton::Left);
    GMouseEvent up(GEvent::MouseUp, {}, 0, GMouseButton::Left);
    GEvent focusin(GEvent::FocusIn), focusout(GEvent::FocusOut);
    GTimerEvent timer(1);
    // The rows point at the events above, which must therefore outlive the loop. Each row expects
    // exactly one log entry, so an event that reached a second handler as well would fail too.
    const Row rows[] = {
        { &paint, "paint" },
        { &show, "show" },
        { &hide, "hide" },
        { &keydown, "keydown" },
        { &keyup, "keyup" },
        { &move, "mousemove" },
        { &down, "mousedown" },
        { &up, "mouseup" },
        { &focusin, "focusin" },
        { &focusout, "focusout" },
        // Types 10 to 13 go to the object's entry point, which knows only timers.
        { &timer, "timer" },
    };
    HandlerSpy spy;
    for (const auto& row : rows) {
        GuestTest::context("event type %u", (unsigned)row.event->type());
        s_log.clear();
        spy.event(*row.event);
        EXPECT_TRUE(s_log.equals({ row.handler }));
    }
    // These types have no handler in the spy. They must be accepted quietly, without an assertion
    // and without ending up in one of the logged handlers.
    GEvent activated(GEvent::WindowActivated), deactivated(GEvent::WindowDeactivated);
    GEvent close(GEvent::WindowCloseRequest), quit(GEvent::Quit);
    s_log.clear();
    spy.event(activated);
    spy.event(deactivated);
    spy.event(close);
    spy.event(quit);
    EXPECT_EQ(s_log.count(), 0);
}

TEST(hit_test_finds_the_first_deepest_child_under_the_point)
{
    // Each rect is relative to the parent. In main's coordinates child covers x 60 to 109 and y 5
    // to 54, grandchild x 90 to 99 and y 35 to 44, and overlapping x 100 to 149 and y 0 to 49.
    // Columns 100 to 109 thus belong to both children of main.
    GWidget main(nullptr);
    main.set_relative_rect({ 0, 0, 300, 60 });
    auto* child = new GWidget(&main);
    child->set_relative_rect({ 60, 5, 50, 50 });
    auto* grandchild = new GWidget(child);
    grandchild->set_relative_rect({ 30, 30, 10, 10 });
    auto* overlapping = new GWidget(&main);
    overlapping->set_relative_rect({ 100, 0, 50, 50 });

    struct Row {
        int x, y;
        GWidget* widget;
        int local_x, local_y;
    };
    // The local position is the point minus the origins of the widgets on the way down. For (95,
    // 40), child leaves (35, 35) and grandchild leaves (5, 5). Where no child is hit, main itself
    // is the result and the point stays as it was.
    const Row rows[] = {
        { 70, 20, child, 10, 15 }, { 200, 20, &main, 200, 20 },
        { 109, 20, child, 49, 15 }, // the right edge column is inside
        { 110, 20, overlapping, 10, 20 }, // one further is not
        { 60, 5, child, 0, 0 }, { 60, 54, child, 0, 49 }, { 60, 55, &main, 60, 55 },
        { 95, 40, grandchild, 5, 5 },
        { 105, 10, child, 45, 5 }, // both children: the first added wins
    };
    for (const auto& row : rows) {
        GuestTest::context("point (%d, %d)", row.x, row.y);
        auto result = main.hit_test(row.x, row.y);
        EXPECT_EQ(result.widget, row.widget);
        EXPECT_EQ(result.local_x, row.local_x);
        EXPECT_EQ(result.local_y, row.local_y);
    }
}

TEST(geometry_changes_go_through_set_relative_rect)
{
    GWidget widget(nullptr);
    widget.set_relative_rect({ 1, 2, 50, 50 });
    // Moving keeps the size and resizing keeps the position, so each step below changes just one
    // half of the rect.
    widget.move_to(60, 5);
    EXPECT_EQ(widget.relative_rect(), Rect(60, 5, 50, 50));
    widget.move_to(Point(7, 8));
    EXPECT_EQ(widget.relative_rect(), Rect(7, 8, 50, 50));
    widget.resize({ 20, 30 });
    EXPECT_EQ(widget.relative_rect(), Rect(7, 8, 20, 30));
    EXPECT_EQ(widget.width(), 20);
    EXPECT_EQ(widget.height(), 30);
}

TEST(update_without_a_window_does_nothing)
{
    GWidget main(nullptr);
    auto* child = new GWidget(&main);
    child->update();
    // A geometry change asks for a repaint as update() does. Without a window there is nobody to
    // ask, and the widget must not be left marked as pending, or later requests would be
    // swallowed.
    child->set_relative_rect({ 1, 1, 5, 5 });
    EXPECT_FALSE(child->has_pending_paint());
    EXPECT_FALSE(main.has_pending_paint());
    // No expectation follows these two calls: the check is that they return without a window to
    // act on.
    child->set_focus(true);
    child->set_global_cursor_tracking(true);
}

TEST(a_paint_reaches_only_the_children_it_touches)
{
    s_log.clear();
    GWindow window;
    window.set_rect({ 50, 50, 300, 60 });
    window.show();
    auto* main = new GWidget(nullptr);
    window.set_main_widget(main);
    auto* child = new HandlerSpy(main);
    child->set_relative_rect({ 60, 5, 50, 50 });

    // The corner covers x and y 0 to 9 and misses the child, which starts at (60, 5). The second
    // rect covers x 100 to 109 and y 50 to 59 and meets the child in rows 50 to 54, so a partial
    // overlap is enough.
    GPaintEvent corner({ 0, 0, 10, 10 });
    main->event(corner);
    EXPECT_EQ(s_log.count(), 0);
    GPaintEvent over_child({ 100, 50, 10, 10 });
    main->event(over_child);
    EXPECT_TRUE(s_log.equals({ "paint" }));
    EXPECT_FALSE(main->has_pending_paint());
}

// The paint fills the whole widget with its background, in the real store.
TEST(the_default_paint_fills_the_paint_rect_with_the_background)
{
    GWindow window;
    window.set_rect({ 10, 10, 40, 30 });
    window.show();
    auto* main = new GWidget(nullptr);
    window.set_main_widget(main);
    main->set_background_color(Color(0x12, 0x34, 0x56));
    // An empty rect handed to the window stands for all of it, which is why every one of the
    // store's pixels is checked below.
    GPaintEvent paint({ 0, 0, 0, 0 });
    window.event(paint);

    GUI_BackingStoreInfo info {};
    ASSERT_EQ(gui_get_window_backing_store(window.window_id(), &info), 0);
    auto* pixels = reinterpret_cast<const uint32_t*>(info.pixels);
    int wrong = 0;
    // The top byte is masked off because just the colour is compared. Mismatches are counted, so a
    // failed fill gives one report instead of one for each pixel.
    for (int i = 0; i < info.width * info.height; ++i)
        wrong += (pixels[i] & 0xffffff) != 0x123456u;
    EXPECT_EQ(wrong, 0);
    gui_release_window_backing_store(info.backing_store_id);

    // Without the flag the widget leaves the store alone.
    main->set_background_color(Color(0x65, 0x43, 0x21));
    main->set_fill_with_background_color(false);
    window.event(paint);
    // The store is fetched again because the first pointer was given up with its release. Each
    // successful fetch is paired with a release.
    ASSERT_EQ(gui_get_window_backing_store(window.window_id(), &info), 0);
    pixels = reinterpret_cast<const uint32_t*>(info.pixels);
    // Still the first colour, although the background was changed before this paint.
    EXPECT_EQ(pixels[0] & 0xffffff, 0x123456u);
    gui_release_window_backing_store(info.backing_store_id);
}

// The server shows what the widget asked for: one record per pending paint,
// carrying exactly the relative rect. The trace of the invalidations counts
// them: one per pending paint, the next after the paint has come (the server
// would merge the extra ones into the same records).
HOST_PROCESS_TEST(repaint_requests_are_coalesced_until_the_paint, "--trace=gui_invalidate_window",
    0, "",
    "[1] gui_invalidate_window(1, NULL) = 0\n"
    "[1] gui_invalidate_window(1, {x=60, y=5, width=50, height=50}) = 0\n"
    "[1] gui_invalidate_window(1, {x=60, y=5, width=50, height=50}) = 0\n"
    "[1] gui_invalidate_window(1, {x=0, y=0, width=300, height=60}) = 0\n"
    "[1] +++ exited with 0 +++\n",
    "paint 0 0 300 60\npaint 60 5 50 50\npaint 0 0 300 60\n")
{
    GEventLoop loop;
    // Static because the local struct below cannot use an automatic variable of the enclosing
    // function.
    static GWidget* s_child;
    struct Window : GWindow {
        void event(GEvent& event) override
        {
            if (event.type() == GEvent::Paint) {
                Rect r = static_cast<GPaintEvent&>(event).rect();
                printf("paint %d %d %d %d\n", r.x(), r.y(), r.width(), r.height());
            }
            // The base class passes the paint on to the widgets, which clears their pending marks.
            // The checks and new requests below therefore have to come after this call; made
            // earlier, a request would find the old mark and be dropped.
            GWindow::event(event);
            if (event.type() != GEvent::Paint)
                return;
            if (++paints == 1) {
                // Asked for before the window was shown; the first paint cleared it.
                EXPECT_FALSE(s_child->has_pending_paint());
                // The move changes the rect and asks for a repaint of the new place, which is the
                // second line of the trace. The update and the unchanged rect after it add no
                // line.
                s_child->move_to(60, 5);
                EXPECT_TRUE(s_child->has_pending_paint());
                // Pending already: nothing more is asked.
                s_child->update();
                s_child->set_relative_rect({ 60, 5, 50, 50 });
            } else if (paints == 2) {
                EXPECT_FALSE(s_child->has_pending_paint());
                s_child->update(); // painted since: asks again
                // The child's request and this one give the last two invalidations of the trace;
                // the repeated update adds none. The server joins both areas into one record for 0
                // 0 300 60, so four invalidations lead to three paints.
                main_widget()->update();
                main_widget()->update();
            } else {
                GEventLoop::main().exit(0);
            }
        }
        int paints { 0 };
    };
    Window window;
    window.set_rect({ 50, 50, 300, 60 });
    auto* main = new GWidget(nullptr);
    window.set_main_widget(main);
    s_child = new GWidget(main);
    s_child->set_relative_rect({ 0, 0, 50, 50 });
    // The mark is set although the window is not shown yet, but no call reaches the server: the
    // trace starts with the NULL invalidation that show() causes.
    EXPECT_TRUE(s_child->has_pending_paint());
    window.show();
    GuestTest::set_main_result(loop.exec());
}

PROCESS_TEST(a_mouse_down_focuses_a_focusable_widget_before_its_handler, 0, "", "", "focused\n")
{
    // The loop is not run; the event is handed straight to the window, so its effects are complete
    // when window.event() returns.
    GEventLoop loop;
    struct Focusable : GWidget {
        using GWidget::GWidget;
        bool accepts_focus() const override { return true; }
        void mousedown_event(GMouseEvent&) override
        {
            // Checked inside the handler because the expectation at the end would also hold if the
            // focus moved after it. The line is printed just when the focus is already here, and
            // the test expects that output.
            if (window()->focused_widget() == this)
                printf("focused\n");
        }
    };
    GWindow window;
    auto* main = new GWidget(nullptr);
    window.set_main_widget(main);
    auto* child = new Focusable(main);
    child->set_relative_rect({ 10, 10, 20, 20 });
    // The point lies inside the child, which covers 10 to 29 both ways, so the window has to find
    // the child through main before it can focus it.
    GMouseEvent down(GEvent::MouseDown, { 15, 15 }, 1, GMouseButton::Left);
    window.event(down);
    EXPECT_EQ(window.focused_widget(), child);
}
