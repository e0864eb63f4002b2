// The event loop on the real device and the real clock: batches, exits,
// deferred destruction, timers, records from the window server and every
// failure the loop reports.

#include <GuestTest.h>
#include <gui.h>
#include <gui/GEvent.h>
#include <gui/GEventLoop.h>
#include <gui/GObject.h>
#include <gui/GWindow.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

namespace {

using Timer = GEventLoop::EventLoopTimer;

const char* type_name(GEvent::Type type)
{
    switch (type) {
    case GEvent::Quit:
        return "quit";
    case GEvent::Paint:
        return "paint";
    case GEvent::Timer:
        return "timer";
    case GEvent::WindowActivated:
        return "activated";
    case GEvent::WindowDeactivated:
        return "deactivated";
    case GEvent::DeferredDestroy:
        return "deferred destroy";
    default:
        return "other";
    }
}

// Prints every event it receives; an action may run on the n-th one.
class Recorder : public GObject {
public:
    explicit Recorder(const char* name)
        : GObject(nullptr)
        , m_name(name)
    {
    }
    ~Recorder() override { printf("%s destroyed\n", m_name); }

    void event(GEvent& event) override
    {
        ++m_received;
        printf("%s %s\n", m_name, type_name(event.type()));
        if (m_action)
            m_action(*this, event);
        GObject::event(event);
    }

    int received() const { return m_received; }
    void (*m_action)(Recorder&, GEvent&) { nullptr };

private:
    const char* m_name;
    int m_received { 0 };
};

// A window that prints the paint records it gets and passes everything on.
class PaintLogWindow : public GWindow {
public:
    explicit PaintLogWindow(const char* name)
        : m_name(name)
    {
    }
    void event(GEvent& event) override
    {
        if (event.type() == GEvent::Paint) {
            Rect r = static_cast<GPaintEvent&>(event).rect();
            printf("%s paint %d %d %d %d\n", m_name, r.x(), r.y(), r.width(), r.height());
            ++m_paints;
            if (m_on_paint)
                m_on_paint(*this);
        }
        GWindow::event(event);
    }
    int paints() const { return m_paints; }
    void (*m_on_paint)(PaintLogWindow&) { nullptr };

private:
    const char* m_name;
    int m_paints { 0 };
};

void wait_milliseconds(int milliseconds)
{
    timeval start;
    gettimeofday(&start, nullptr);
    for (;;) {
        timeval now;
        gettimeofday(&now, nullptr);
        long long elapsed
            = (long long)(now.tv_sec - start.tv_sec) * 1000000 + (now.tv_usec - start.tv_usec);
        if (elapsed >= milliseconds * 1000LL)
            return;
    }
}

} // namespace

TEST(a_timer_reloads_by_its_interval_with_a_carry)
{
    struct Row {
        timeval now;
        int interval;
        timeval expected;
    };
    const Row rows[] = {
        { { 10, 800000 }, 1500, { 12, 300000 } },
        { { 10, 0 }, 1000, { 11, 0 } },
        { { 5, 999999 }, 1, { 6, 999 } },
        { { 7, 123 }, 0, { 7, 123 } },
        { { 0, 500000 }, 60500, { 61, 0 } },
    };
    for (const auto& row : rows) {
        GuestTest::context(
            "now %d s %d us, interval %d", row.now.tv_sec, row.now.tv_usec, row.interval);
        Timer timer;
        timer.interval = row.interval;
        timer.reload_from(row.now);
        EXPECT_EQ(timer.fire_time.tv_sec, row.expected.tv_sec);
        EXPECT_EQ(timer.fire_time.tv_usec, row.expected.tv_usec);
    }
}

TEST(a_timer_expires_at_its_fire_time_compared_unsigned)
{
    struct Row {
        timeval fire;
        timeval now;
        bool expired;
    };
    const Row rows[] = {
        { { 12, 300000 }, { 12, 299999 }, false },
        { { 12, 300000 }, { 12, 300000 }, true },
        { { 12, 300000 }, { 13, 0 }, true },
        { { 12, 300000 }, { 11, 999999 }, false },
        // Seconds past 2^31 are later, not negative.
        { { 0x7fffffff, 0 }, { (time_t)0x80000000u, 0 }, true },
        { { (time_t)0x80000000u, 0 }, { 0x7fffffff, 999999 }, false },
    };
    for (const auto& row : rows) {
        GuestTest::context("fire %d s %d us, now %d s %d us", row.fire.tv_sec, row.fire.tv_usec,
            row.now.tv_sec, row.now.tv_usec);
        Timer timer;
        timer.fire_time = row.fire;
        EXPECT_EQ(timer.has_expired_at(row.now), row.expired);
    }
}

DEATH_TEST(the_main_loop_must_exist, 253, "ASSERTION FAILED: s_mainGEventLoop\ngui/GEventLoop.cpp:",
    "in static GEventLoop &GEventLoop::main()")
{
    GEventLoop::main();
}

PROCESS_TEST(the_first_loop_is_the_main_loop, 0, "", "", "")
{
    GEventLoop first;
    GEventLoop second;
    EXPECT_EQ(&GEventLoop::main(), &first);
}

DEATH_TEST(a_timer_interval_must_not_be_negative, 253, "ASSERTION FAILED: milliseconds >= 0", "")
{
    GEventLoop loop;
    GObject owner(nullptr);
    loop.register_timer(owner, -1, true);
}

PROCESS_TEST(an_exit_before_exec_delivers_nothing, 0, "", "", "")
{
    GEventLoop loop;
    Recorder recorder("r");
    loop.post_event(&recorder, make<GEvent>(GEvent::Quit));
    loop.exit(0);
    GuestTest::set_main_result(loop.exec());
    EXPECT_EQ(recorder.received(), 0);
}

PROCESS_TEST(an_exit_mid_batch_ends_the_loop_after_the_batch, 3, "", "",
    "first quit\nsecond quit\nthird quit\nthird destroyed\nsecond destroyed\nfirst destroyed\n")
{
    GEventLoop loop;
    Recorder first("first"), second("second"), third("third");
    second.m_action = [](Recorder&, GEvent&) {
        GEventLoop::main().exit(5);
        GEventLoop::main().exit(3); // a later code overwrites
    };
    // Would be delivered in the batch after: must never be.
    first.m_action = [](Recorder& self, GEvent&) {
        GEventLoop::main().post_event(&self, make<GEvent>(GEvent::Quit));
    };
    loop.post_event(&first, make<GEvent>(GEvent::Quit));
    loop.post_event(&second, make<GEvent>(GEvent::Quit));
    loop.post_event(&third, make<GEvent>(GEvent::Quit));
    int code = loop.exec();
    GuestTest::set_main_result(code);
    // The request stays: a second run opens the device again and ends at once.
    EXPECT_EQ(loop.exec(), 3);
}

// The device stays silent (no window): the next batch must start at once.
PROCESS_TEST(an_event_posted_during_a_delivery_forms_the_next_batch, 0, "", "",
    "r quit\nr quit\nr quit\nr destroyed\n")
{
    GEventLoop loop;
    Recorder recorder("r");
    recorder.m_action = [](Recorder& self, GEvent&) {
        if (self.received() == 3)
            GEventLoop::main().exit(0);
        else
            GEventLoop::main().post_event(&self, make<GEvent>(GEvent::Quit));
    };
    loop.post_event(&recorder, make<GEvent>(GEvent::Quit));
    GuestTest::set_main_result(loop.exec());
}

PROCESS_TEST(delete_later_destroys_after_what_was_queued_before, 0, "", "",
    "alive after delete_later\nd quit\nd quit\nd deferred destroy\nd destroyed\nend quit\nend "
    "destroyed\n")
{
    GEventLoop loop;
    auto* doomed = new Recorder("d");
    Recorder end("end");
    end.m_action = [](Recorder&, GEvent&) { GEventLoop::main().exit(0); };
    loop.post_event(doomed, make<GEvent>(GEvent::Quit));
    loop.post_event(doomed, make<GEvent>(GEvent::Quit));
    doomed->delete_later();
    printf("alive after delete_later\n");
    loop.post_event(&end, make<GEvent>(GEvent::Quit));
    GuestTest::set_main_result(loop.exec());
}

DEATH_TEST(a_queued_event_without_receiver_is_an_internal_error, 253,
    "event type 10 with no receiver :(\n", "ASSERTION FAILED: false")
{
    GEventLoop loop;
    loop.post_event(nullptr, make<GTimerEvent>(1));
    loop.exec();
}

DEATH_TEST(a_receiverless_quit_is_an_internal_error_without_a_line, 253,
    "ASSERTION FAILED: false\ngui/GEventLoop.cpp:", "int GEventLoop::exec()")
{
    GEventLoop loop;
    loop.post_event(nullptr, make<GEvent>(GEvent::Quit));
    loop.exec();
}

// Reloads on the real clock through the real select: three firings at a
// 20 ms interval take at least 60 ms.
PROCESS_TEST(
    a_timer_fires_repeatedly_until_stopped, 0, "", "", "t timer\nt timer\nt timer\nt destroyed\n")
{
    GEventLoop loop;
    Recorder recorder("t");
    recorder.m_action = [](Recorder& self, GEvent& event) {
        EXPECT_EQ(static_cast<GTimerEvent&>(event).timer_id(), self.timer_id());
        if (self.received() == 3) {
            self.stop_timer();
            GEventLoop::main().exit(0);
        }
    };
    timeval start, end;
    gettimeofday(&start, nullptr);
    recorder.start_timer(20);
    GuestTest::set_main_result(loop.exec());
    gettimeofday(&end, nullptr);
    long long elapsed_us
        = (long long)(end.tv_sec - start.tv_sec) * 1000000 + (end.tv_usec - start.tv_usec);
    EXPECT_GE(elapsed_us, 60000LL);
}

// Both timers have expired before the first wait; the window's paint record
// (queued by show) is read in the same wake-up, behind their events.
PROCESS_TEST(two_timers_expire_in_one_wake_up_before_its_records, 0, "", "",
    "a timer\nb timer\nw paint 0 0 140 140\nb destroyed\na destroyed\n")
{
    GEventLoop loop;
    Recorder a("a"), b("b");
    PaintLogWindow window("w");
    window.m_on_paint = [](PaintLogWindow&) { GEventLoop::main().exit(0); };
    a.start_timer(5);
    b.start_timer(5);
    a.m_action = b.m_action = [](Recorder& self, GEvent&) { self.stop_timer(); };
    window.show();
    wait_milliseconds(20);
    // The map's order, whatever it is, decides who comes first.
    GuestTest::set_main_result(loop.exec());
}

// Three records pending for A, B and A: all are read before the first is
// delivered. The first delivery invalidates A's third area again: had that
// record still been waiting in the server, the new request would have merged
// into it; it was already read, so a fourth record follows.
PROCESS_TEST(records_for_a_b_a_are_read_before_any_is_delivered, 0, "", "",
    "A paint 0 0 140 140\nB paint 0 0 140 140\nA paint 0 0 10 10\nB paint 0 0 10 10\n"
    "A paint 50 50 10 10\nA paint 50 50 10 10\n")
{
    GEventLoop loop;
    static PaintLogWindow& a = *new PaintLogWindow("A");
    static PaintLogWindow& b = *new PaintLogWindow("B");
    a.m_on_paint = [](PaintLogWindow& self) {
        static const GUI_Rect second_area = { 50, 50, 10, 10 };
        if (self.paints() == 1) {
            // The whole-window paints of show() have been read: queue three new records.
            a.update({ 0, 0, 10, 10 });
            b.update({ 0, 0, 10, 10 });
            a.update({ 50, 50, 10, 10 });
        } else if (self.paints() == 2) {
            gui_invalidate_window(self.window_id(), &second_area);
        } else if (self.paints() == 4) {
            GEventLoop::main().exit(0);
        }
    };
    a.show();
    b.show();
    GuestTest::set_main_result(loop.exec());
}

// Window ids are never reused, so the test walks the server's counter up to 99
// with windows the toolkit does not know. The record for 99 lies between the
// paints of two known windows, all read in one wake-up: the one behind it is
// still read and delivered in that batch, before the exit the first asked for.
PROCESS_TEST(a_record_for_an_unknown_window_is_reported_and_skipped, 0,
    "GEventLoop received event for invalid window ID 99\n", "",
    "before paint 0 0 140 140\nafter paint 0 0 140 140\n")
{
    GEventLoop loop;
    PaintLogWindow before("before");
    before.m_on_paint = [](PaintLogWindow&) { GEventLoop::main().exit(0); };
    before.show();
    GUI_CreateWindowParams params {};
    params.rect = { 0, 0, 20, 20 };
    int id = 0;
    while (id < 99) {
        id = gui_create_window(&params);
        ASSERT_GT(id, 0);
        if (id < 99)
            gui_destroy_window(id);
    }
    gui_invalidate_window(99, nullptr);
    PaintLogWindow after("after");
    after.show();
    GuestTest::set_main_result(loop.exec());
}

HOST_PROCESS_TEST(an_event_device_that_cannot_be_opened_ends_the_loop_with_1, "--fail-call 3:13", 1,
    "", "GEventLoop::exec(): open: Permission denied\n", "")
{
    GEventLoop loop;
    Recorder recorder("r");
    loop.post_event(&recorder, make<GEvent>(GEvent::Quit));
    GuestTest::set_main_result(loop.exec());
    EXPECT_EQ(recorder.received(), 0);
}

// What was queued in the same wake-up (the expired timer's event) is still
// delivered before exec returns 1.
HOST_PROCESS_TEST(a_failed_read_ends_the_loop_with_1_after_the_batch, "--fail-call 5:5", 1, "",
    "read: I/O error\n", "t timer\nt destroyed\n")
{
    GEventLoop loop;
    Recorder recorder("t");
    recorder.start_timer(0);
    GWindow window;
    window.show();
    GuestTest::set_main_result(loop.exec());
}

HOST_PROCESS_TEST(a_failed_select_ends_the_loop_with_1, "--fail-call 64:9", 1, "",
    "GEventLoop::wait_for_event(): select: Bad fd number\n", "r quit\nr destroyed\n")
{
    GEventLoop loop;
    Recorder recorder("r");
    loop.post_event(&recorder, make<GEvent>(GEvent::Quit));
    GuestTest::set_main_result(loop.exec());
}

// An interrupted wait goes on as one that found nothing: the timer still fires.
HOST_PROCESS_TEST(an_interrupted_select_does_not_end_the_loop, "--fail-call 64:4", 7, "", "",
    "t timer\nt destroyed\n")
{
    GEventLoop loop;
    Recorder recorder("t");
    recorder.m_action = [](Recorder& self, GEvent&) {
        self.stop_timer();
        GEventLoop::main().exit(7);
    };
    recorder.start_timer(10);
    GuestTest::set_main_result(loop.exec());
}
