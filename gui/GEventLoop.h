#pragma once

#include <Tul/HashMap.h>
#include <Tul/OwnPtr.h>
#include <Tul/Vector.h>
#include "abi/gui_records.h"
#include <sys/time.h>

class GEvent;
class GObject;
class GWindow;

// The only loop: waits on the event device and the timers while nothing is
// queued, then delivers everything queued as one batch.
class GEventLoop {
public:
    // A reloading timer; the loop owns it.
    struct EventLoopTimer {
        int timer_id { 0 };
        int interval { 0 };
        timeval fire_time { 0, 0 };
        bool should_reload { false };
        GObject* owner { nullptr };

        bool has_expired() const;
        void reload();

        // The same against a given current time.
        bool has_expired_at(const timeval& now) const;
        void reload_from(const timeval& now);
    };

    // The first loop constructed becomes the main loop.
    GEventLoop();
    ~GEventLoop();

    static GEventLoop& main();

    int exec();
    // Takes effect once the batch being delivered is done.
    void exit(int code);

    void post_event(GObject* receiver, OwnPtr<GEvent>&& event);

    int register_timer(GObject& owner, int milliseconds, bool should_reload);
    bool unregister_timer(int timer_id);

private:
    struct QueuedEvent {
        GObject* receiver { nullptr };
        OwnPtr<GEvent> event;
    };

    void wait_for_event();
    void get_next_timer_expiration(timeval&);

    void handle_paint_event(const GUI_Event&, GWindow&);
    void handle_window_activation_event(const GUI_Event&, GWindow&);
    void handle_window_close_request_event(const GUI_Event&, GWindow&);
    void handle_key_event(const GUI_Event&, GWindow&);
    void handle_mouse_event(const GUI_Event&, GWindow&);

    Tul::Vector<QueuedEvent> m_queued_events;
    int m_event_fd { -1 };
    bool m_exit_requested { false };
    int m_exit_code { 0 };
    int m_next_timer_id { 1 };
    Tul::HashMap<int, OwnPtr<EventLoopTimer>> m_timers;
};
