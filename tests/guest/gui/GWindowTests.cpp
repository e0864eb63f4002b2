// The window on the real window server: what it keeps while not shown, what
// it sends when shown, and how it routes events to its widgets.

#include "EventLog.h"
#include <GuestTest.h>
#include <gui.h>
#include <gui/GEvent.h>
#include <gui/GEventLoop.h>
#include <gui/GWidget.h>
#include <gui/GWindow.h>
#include <stdio.h>

namespace {

// Shared by every Spy and by several cases that run in one process, so a case clears it before it
// checks an order of entries.
EventLog s_log;

// Logs the mouse and key events it gets, with their position or key.
class Spy : public GWidget {
public:
    // The name pointer is kept, not copied; the cases pass string literals, which outlive the
    // widget.
    Spy(const char* name, GWidget* parent)
        : GWidget(parent)
        , m_name(name)
    {
    }
    void mousedown_event(GMouseEvent& event) override { log("down", event); }
    void mousemove_event(GMouseEvent& event) override { log("move", event); }
    void mouseup_event(GMouseEvent& event) override { log("up", event); }
    // Adds one entry, the name alone, where a mouse event adds two.
    void keydown_event(GKeyEvent&) override { s_log.add(m_name); }

    Point last_position;
    GMouseButton last_button { GMouseButton::None };
    uint32_t last_buttons { 0 };

private:
    // Adds the widget's name and then the kind of event, so one delivery is two entries in the
    // lists the cases compare. The last_ fields are overwritten each time and describe the latest
    // delivery only.
    void log(const char* what, GMouseEvent& event)
    {
        s_log.add(m_name);
        s_log.add(what);
        last_position = event.position();
        last_button = event.button();
        last_buttons = event.buttons();
    }
    const char* m_name;
};

// Asks the server directly instead of going through GWindow::rect(), so a case can tell the
// server's record from what the object keeps.
GUI_Rect server_rect(int window_id)
{
    GUI_Rect rect {};
    EXPECT_EQ(gui_get_window_rect(window_id, &rect), 0);
    return rect;
}

// The number the server gives the next window: shows whether a window was made.
int next_server_window_id()
{
    // The probe window uses up a number itself. If it gets 7 the result is 8; a second call with
    // no window made in between gets 8 and returns 9.
    GUI_CreateWindowParams params {};
    params.rect = { 0, 0, 10, 10 };
    int id = gui_create_window(&params);
    gui_destroy_window(id);
    return id + 1;
}

} // namespace

TEST(a_new_window_keeps_its_defaults_without_a_server_window)
{
    // Taken before the window exists, as the base for the last check. With next_id 8, the closing
    // probe gets 8 and returns 9; a server window made along the way would push that to 10.
    int next_id = next_server_window_id();
    GWindow window;
    EXPECT_EQ(window.window_id(), 0);
    EXPECT_EQ(window.rect(), Rect(100, 400, 140, 140));
    EXPECT_EQ(window.width(), 140);
    EXPECT_EQ(window.height(), 140);
    EXPECT_STREQ(window.title().characters(), "GWindow");
    EXPECT_STREQ(window.class_name(), "GObject");
    EXPECT_FALSE(window.exit_loop_on_close());
    window.set_rect({ 5, 6, 70, 80 });
    window.set_title("Not yet");
    // An update of a window that is not shown has to leave the id at 0, as the setters do.
    window.update({ 0, 0, 10, 10 });
    EXPECT_EQ(window.window_id(), 0);
    EXPECT_EQ(window.rect(), Rect(5, 6, 70, 80));
    // Nothing above reached the server.
    EXPECT_EQ(next_server_window_id(), next_id + 1);
}

TEST(show_creates_one_server_window_with_the_kept_rect)
{
    GWindow window;
    window.set_rect({ 30, 40, 200, 100 });
    // Probed right before show(), so that the window's own number is the predicted one.
    int next_id = next_server_window_id();
    window.show();
    int id = window.window_id();
    EXPECT_EQ(id, next_id);
    EXPECT_EQ(GWindow::from_window_id(id), &window);
    GUI_Rect rect = server_rect(id);
    EXPECT_EQ(Rect(rect), Rect(30, 40, 200, 100));

    window.show();
    EXPECT_EQ(window.window_id(), id);
    // The second show() made nothing, so the probe gets id + 1 and returns id + 2. Another window
    // would have made it id + 3.
    EXPECT_EQ(next_server_window_id(), id + 2);

    // Shown, the server's rect is the answer and a new one goes there at once.
    window.set_rect({ 35, 45, 120, 90 });
    EXPECT_EQ(Rect(server_rect(id)), Rect(35, 45, 120, 90));
    EXPECT_EQ(window.rect(), Rect(35, 45, 120, 90));
    // Nothing reads the title back. A refusal would end the program with 1, as
    // a_refused_title_ends_the_program_with_1 shows.
    window.set_title("Renamed!");

    window.hide();
    // Hiding undoes all three traces of show(): the id in the object, the lookup by id, and the
    // server's record, whose query now fails.
    EXPECT_EQ(window.window_id(), 0);
    EXPECT_EQ(GWindow::from_window_id(id), nullptr);
    GUI_Rect gone {};
    EXPECT_EQ(gui_get_window_rect(id, &gone), -1);
    // With no server window left, a second hide() must do nothing.
    window.hide();
    EXPECT_EQ(window.window_id(), 0);
}

TEST(a_title_longer_than_the_record_is_cut_to_fit)
{
    char long_title[200];
    // Fills indexes 0 to 198 with a repeating alphabet (index 26 is 'a' again) and leaves the last
    // byte for the terminator.
    for (size_t i = 0; i < sizeof(long_title) - 1; ++i)
        long_title[i] = 'a' + i % 26;
    long_title[sizeof(long_title) - 1] = 0;
    GWindow window;
    window.set_title(long_title);
    window.show();
    // Only the creation is checked: an overlong title must not keep the window from being made.
    EXPECT_GT(window.window_id(), 0);
    GWindow untitled;
    untitled.set_title(String());
    untitled.show();
    EXPECT_GT(untitled.window_id(), 0);
}

TEST(the_main_widget_takes_the_windows_size)
{
    GWindow window;
    // The origin differs from 0,0 so that the check below shows the main widget taking the size
    // but not the position.
    window.set_rect({ 50, 50, 300, 60 });
    auto* main = new GWidget(nullptr);
    window.set_main_widget(main);
    EXPECT_EQ(window.main_widget(), main);
    EXPECT_EQ(main->relative_rect(), Rect(0, 0, 300, 60));
    EXPECT_EQ(main->window(), &window);
    // No call ties the child to the window, so its window() has to come by way of the parent.
    auto* child = new GWidget(main);
    EXPECT_EQ(child->window(), &window);
}

TEST(a_mouse_event_reaches_the_deepest_widget_in_its_coordinates)
{
    s_log.clear();
    GWindow window;
    window.set_rect({ 50, 50, 300, 60 });
    auto* main = new Spy("main", nullptr);
    window.set_main_widget(main);
    auto* child = new Spy("child", main);
    // Covers x 60 to 109 and y 5 to 54 of the main widget.
    child->set_relative_rect({ 60, 5, 50, 50 });

    // The point lies inside the child, which sees it less its own origin: 70 - 60 = 10 and 20 - 5
    // = 15. The window was never shown; routing does not need the server.
    GMouseEvent down(GEvent::MouseDown, { 70, 20 }, 1, GMouseButton::Left);
    window.event(down);
    EXPECT_TRUE(s_log.equals({ "child", "down" }));
    EXPECT_EQ(child->last_position, Point(10, 15));
    EXPECT_EQ(child->last_button, GMouseButton::Left);
    EXPECT_EQ(child->last_buttons, 1u);

    s_log.clear();
    // x 200 is right of the child, so main gets the event, and its origin of 0,0 leaves the
    // position unchanged.
    GMouseEvent up(GEvent::MouseUp, { 200, 20 }, 4, GMouseButton::Middle);
    window.event(up);
    EXPECT_TRUE(s_log.equals({ "main", "up" }));
    EXPECT_EQ(main->last_position, Point(200, 20));
    EXPECT_EQ(main->last_button, GMouseButton::Middle);
    EXPECT_EQ(main->last_buttons, 4u);
}

TEST(the_tracking_widget_gets_mouse_events_first)
{
    s_log.clear();
    GWindow window;
    window.set_rect({ 50, 50, 300, 60 });
    // Must come before tracking is switched on, which asserts a server window.
    window.show();
    auto* main = new Spy("main", nullptr);
    window.set_main_widget(main);
    auto* child = new Spy("child", main);
    child->set_relative_rect({ 60, 5, 50, 50 });
    child->set_global_cursor_tracking(true);
    EXPECT_EQ(window.global_cursor_tracking_widget(), child);

    // Outside the child, yet the tracker hears it first, still in its own coordinates: 200 - 60 =
    // 140 and 20 - 5 = 15, beyond its 50 by 50 size.
    GMouseEvent move(GEvent::MouseMove, { 200, 20 }, 0, GMouseButton::None);
    window.event(move);
    EXPECT_TRUE(s_log.equals({ "child", "move", "main", "move" }));
    EXPECT_EQ(child->last_position, Point(140, 15));
    EXPECT_EQ(main->last_position, Point(200, 20));

    // Under the cursor as well: it hears the event twice.
    s_log.clear();
    // Delivered once because the child tracks and once because it is the widget at that point.
    GMouseEvent up(GEvent::MouseUp, { 70, 20 }, 0, GMouseButton::Left);
    window.event(up);
    EXPECT_TRUE(s_log.equals({ "child", "up", "child", "up" }));

    child->set_global_cursor_tracking(false);
    EXPECT_EQ(window.global_cursor_tracking_widget(), nullptr);
    // A tracking widget that dies is no longer called.
    child->set_global_cursor_tracking(true);
    // Deleted while still tracking, so the window has to forget it without being told through
    // set_global_cursor_tracking(false).
    delete child;
    s_log.clear();
    window.event(move);
    EXPECT_TRUE(s_log.equals({ "main", "move" }));
}

TEST(events_without_a_receiving_widget_are_dropped)
{
    s_log.clear();
    GWindow window;
    GMouseEvent move(GEvent::MouseMove, { 10, 10 }, 0, GMouseButton::None);
    GKeyEvent key(GEvent::KeyDown, 42);
    GPaintEvent paint({ 0, 0, 0, 0 });
    window.event(move);
    window.event(key);
    window.event(paint);
    auto* main = new Spy("main", nullptr);
    window.set_main_widget(main);
    // A main widget alone is not enough: a key needs a focused widget, and none has been set.
    window.event(key);
    EXPECT_EQ(s_log.count(), 0);
}

// The expected text stops after the file name's colon, so the assertion's line number is free to
// change.
DEATH_TEST(cursor_tracking_needs_a_shown_window, 253,
    "ASSERTION FAILED: m_window_id\ngui/GWindow.cpp:",
    "in void GWindow::set_global_cursor_tracking_widget(GWidget *)")
{
    GWindow window;
    auto* main = new GWidget(nullptr);
    window.set_main_widget(main);
    // The widget does have a window, but that window's id is still 0, which is what the assertion
    // catches.
    main->set_global_cursor_tracking(true);
}

HOST_PROCESS_TEST(
    a_refused_window_ends_the_program_with_1, "--fail-call 68:11", 1, "", "gui_create_window: ", "")
{
    GWindow window;
    // Must not return: if it did, the body would end normally and main would return 0 instead of
    // 1.
    window.show();
}

HOST_PROCESS_TEST(a_refused_title_ends_the_program_with_1, "--fail-call 74:22", 1, "",
    "gui_set_window_title: ", "")
{
    GWindow window;
    window.show();
    // Set after show(), when a new title goes to the server at once instead of just being kept.
    window.set_title("Refused");
}

HOST_PROCESS_TEST(a_refused_destroy_ends_the_program_with_1, "--fail-call 69:42", 1, "",
    "gui_destroy_window: ", "")
{
    GWindow window;
    window.show();
    window.hide();
}

HOST_PROCESS_TEST(a_failed_rect_query_is_asserted, "--fail-call 75:42", 253, "",
    "ASSERTION FAILED: rc >= 0\ngui/GWindow.cpp:", "")
{
    GWindow window;
    window.show();
    // The result is dropped because the call should end in the assertion; a shown window asks the
    // server for its rect.
    window.rect();
}

HOST_PROCESS_TEST(a_failed_invalidation_is_asserted, "--fail-call 72:42", 253, "",
    "ASSERTION FAILED: rc == 0\ngui/GWindow.cpp:", "")
{
    GWindow window;
    // The case never calls update(), so the failing invalidation is one that show() itself makes.
    window.show();
}

// Focus changes travel through the loop: the old widget hears first.
PROCESS_TEST(
    focus_changes_are_posted_old_widget_first, 0, "", "", "A focusin\nA focusout\nB focusin\n")
{
    GEventLoop loop;
    GWindow window;
    window.show();
    auto* main = new GWidget(nullptr);
    window.set_main_widget(main);
    struct Focusable : GWidget {
        Focusable(const char* name, GWidget* parent)
            : GWidget(parent)
            , name(name)
        {
        }
        void focusin_event(GEvent&) override
        {
            printf("%s focusin\n", name);
            // B gaining focus is the last expected line, so it ends the loop.
            if (name[0] == 'B')
                GEventLoop::main().exit(0);
        }
        void focusout_event(GEvent&) override { printf("%s focusout\n", name); }
        const char* name;
    };
    auto* a = new Focusable("A", main);
    auto* b = new Focusable("B", main);
    a->set_relative_rect({ 0, 0, 10, 10 });
    b->set_relative_rect({ 20, 0, 10, 10 });
    // Painted once, so the flags show the repaint requests below.
    GPaintEvent paint({ 0, 0, 300, 300 });
    a->event(paint);
    b->event(paint);
    a->set_focus(true);
    EXPECT_TRUE(a->has_pending_paint());
    // Clears the flag again, so that the check on a below can only be met by its loss of focus.
    a->event(paint);
    b->set_focus(true);
    // Already focused: a second event here would print "B focusin" twice and break the exact match
    // of stdout.
    b->set_focus(true);
    a->set_focus(false); // not focused: nothing
    EXPECT_EQ(window.focused_widget(), b);
    EXPECT_TRUE(a->has_pending_paint());
    EXPECT_TRUE(b->has_pending_paint());
    EXPECT_TRUE(b->is_focused());
    // The focus events are still queued at this point; the three lines are printed while the loop
    // runs.
    GuestTest::set_main_result(loop.exec());
}

// The exit takes effect after the batch, so the window's deferred destroy,
// queued behind it, is never delivered.
PROCESS_TEST(a_close_request_ends_the_loop_when_asked_to, 0, "", "", "closing\n")
{
    GEventLoop loop;
    struct Closing : GWindow {
        // Expected never to print: stdout must be exactly "closing".
        ~Closing() override { printf("destroyed\n"); }
        void event(GEvent& event) override
        {
            if (event.type() == GEvent::WindowCloseRequest)
                printf("closing\n");
            GWindow::event(event);
        }
    };
    // On the heap because a close request ends in the window's deletion.
    auto* window = new Closing;
    window->set_exit_loop_on_close(true);
    window->show();
    loop.post_event(window, make<GEvent>(GEvent::WindowCloseRequest));
    GuestTest::set_main_result(loop.exec());
}

PROCESS_TEST(
    a_close_request_without_exit_only_deletes_the_window, 4, "", "", "after\ndestroyed\nafter\n")
{
    GEventLoop loop;
    struct Noisy : GWindow {
        ~Noisy() override { printf("destroyed\n"); }
    };
    // Its second delivery shares the batch of the window's destruction.
    struct After : GObject {
        void event(GEvent&) override
        {
            printf("after\n");
            // The first delivery posts a second one behind the window's destroy, which the close
            // request has queued by then. The next batch therefore prints "destroyed" and then
            // "after", and exits with 4.
            if (++count == 2)
                GEventLoop::main().exit(4);
            else
                GEventLoop::main().post_event(this, make<GEvent>(GEvent::Quit));
        }
        int count { 0 };
    };
    auto* window = new Noisy;
    window->show();
    // Read now, since the window is gone once the loop returns.
    int id = window->window_id();
    After after;
    // Posted ahead of the event for after, so that the destroy is also queued ahead of its second
    // delivery.
    loop.post_event(window, make<GEvent>(GEvent::WindowCloseRequest));
    loop.post_event(&after, make<GEvent>(GEvent::Quit));
    GuestTest::set_main_result(loop.exec());
    // A failure here still counts, although the result is already set: main then returns 1 instead
    // of 4.
    EXPECT_EQ(GWindow::from_window_id(id), nullptr);
}
