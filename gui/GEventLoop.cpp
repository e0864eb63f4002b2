#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <gui/GEvent.h>
#include <gui/GEventLoop.h>
#include <gui/GObject.h>
#include <gui/GWindow.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

static GEventLoop* s_mainGEventLoop;

GEventLoop::GEventLoop()
{
    if (!s_mainGEventLoop)
        s_mainGEventLoop = this;
}

GEventLoop::~GEventLoop()
{
    m_timers.clear();
    m_queued_events.clear();
}

GEventLoop& GEventLoop::main()
{
    ASSERT(s_mainGEventLoop);
    return *s_mainGEventLoop;
}

void GEventLoop::exit(int code)
{
    m_exit_requested = true;
    m_exit_code = code;
}

void GEventLoop::post_event(GObject* receiver, OwnPtr<GEvent>&& event)
{
    m_queued_events.append({ receiver, move(event) });
}

int GEventLoop::exec()
{
    // Not inherited by the programs the application starts.
    m_event_fd = open("/dev/gui_events", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_event_fd < 0) {
        perror("GEventLoop::exec(): open");
        exit(1);
    }
    while (!m_exit_requested) {
        if (m_queued_events.is_empty())
            wait_for_event();
        // What a delivery posts goes into the next batch.
        auto events = move(m_queued_events);
        size_t count = events.size();
        for (size_t i = 0; i < count; ++i) {
            auto& queued_event = events[i];
            GEvent& event = *queued_event.event;
            if (!queued_event.receiver) {
                if (event.type() != GEvent::Quit)
                    dbgprintf("event type %u with no receiver :(\n", (unsigned)event.type());
                ASSERT_NOT_REACHED();
            }
            // The receiver may be gone afterwards (a deferred destroy).
            queued_event.receiver->event(event);
        }
    }
    return m_exit_code;
}

void GEventLoop::wait_for_event()
{
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(m_event_fd, &read_set);

    timeval limit { 0, 0 };
    if (!m_timers.is_empty())
        get_next_timer_expiration(limit);
    bool limited = !m_queued_events.is_empty() || !m_timers.is_empty();
    int rc = select(m_event_fd + 1, &read_set, nullptr, nullptr, limited ? &limit : nullptr);
    if (rc < 0) {
        if (errno != EINTR) {
            // Going on would spin at full speed on the same failure.
            perror("GEventLoop::wait_for_event(): select");
            exit(1);
            return;
        }
        // The child-reaping handler interrupted the wait: as if nothing came.
        FD_ZERO(&read_set);
    }

    for (auto& entry : m_timers) {
        EventLoopTimer& timer = *entry.value;
        if (!timer.has_expired())
            continue;
        post_event(timer.owner, make<GTimerEvent>(timer.timer_id));
        if (timer.should_reload)
            timer.reload();
        else
            ASSERT_NOT_REACHED();
    }

    if (!FD_ISSET(m_event_fd, &read_set))
        return;

    // Everything pending is queued before any of it is delivered.
    for (;;) {
        GUI_Event event;
        memset(&event, 0, sizeof(event));
        event.type = GUI_Event::Invalid;
        event.window_id = -1;
        ssize_t result = read(m_event_fd, &event, sizeof(event));
        if (result < 0) {
            perror("read");
            exit(1);
            return;
        }
        if (result == 0)
            return;
        size_t nread = result;
        ASSERT(nread == sizeof(event));

        GWindow* window = GWindow::from_window_id(event.window_id);
        if (!window) {
            dbgprintf("GEventLoop received event for invalid window ID %d\n", event.window_id);
            continue;
        }
        switch (event.type) {
        case GUI_Event::Paint:
            handle_paint_event(event, *window);
            break;
        case GUI_Event::MouseMove:
        case GUI_Event::MouseDown:
        case GUI_Event::MouseUp:
            handle_mouse_event(event, *window);
            break;
        case GUI_Event::KeyDown:
        case GUI_Event::KeyUp:
            handle_key_event(event, *window);
            break;
        case GUI_Event::WindowActivated:
        case GUI_Event::WindowDeactivated:
            handle_window_activation_event(event, *window);
            break;
        case GUI_Event::WindowCloseRequest:
            handle_window_close_request_event(event, *window);
            break;
        default:
            break;
        }
    }
}

void GEventLoop::handle_paint_event(const GUI_Event& event, GWindow& window)
{
    post_event(&window, make<GPaintEvent>(Rect(event.paint_rect)));
}

void GEventLoop::handle_mouse_event(const GUI_Event& event, GWindow& window)
{
    GEvent::Type type = GEvent::Invalid;
    switch (event.type) {
    case GUI_Event::MouseMove:
        type = GEvent::MouseMove;
        break;
    case GUI_Event::MouseDown:
        type = GEvent::MouseDown;
        break;
    case GUI_Event::MouseUp:
        type = GEvent::MouseUp;
        break;
    default:
        ASSERT_NOT_REACHED();
    }
    GMouseButton button = GMouseButton::None;
    switch (event.mouse.button) {
    case 0:
        button = GMouseButton::None;
        break;
    case 1:
        button = GMouseButton::Left;
        break;
    case 2:
        button = GMouseButton::Right;
        break;
    case 4:
        button = GMouseButton::Middle;
        break;
    default:
        ASSERT_NOT_REACHED();
    }
    post_event(
        &window, make<GMouseEvent>(type, Point(event.mouse.position), event.mouse.buttons, button));
}

void GEventLoop::handle_key_event(const GUI_Event& event, GWindow& window)
{
    auto key_event = make<GKeyEvent>(
        event.type == GUI_Event::KeyDown ? GEvent::KeyDown : GEvent::KeyUp, event.key.key);
    key_event->m_modifier0 = event.key.modifiers & 1;
    key_event->m_modifier1 = event.key.modifiers & 2;
    key_event->m_modifier2 = event.key.modifiers & 4;
    if (event.key.character) {
        char text[2] = { (char)event.key.character, 0 };
        key_event->m_text = String(text);
    }
    post_event(&window, move(key_event));
}

void GEventLoop::handle_window_activation_event(const GUI_Event& event, GWindow& window)
{
    post_event(&window,
        make<GEvent>(event.type == GUI_Event::WindowActivated ? GEvent::WindowActivated
                                                              : GEvent::WindowDeactivated));
}

void GEventLoop::handle_window_close_request_event(const GUI_Event&, GWindow& window)
{
    post_event(&window, make<GEvent>(GEvent::WindowCloseRequest));
}

int GEventLoop::register_timer(GObject& owner, int milliseconds, bool should_reload)
{
    ASSERT(milliseconds >= 0);
    auto timer = make<EventLoopTimer>();
    timer->owner = &owner;
    timer->interval = milliseconds;
    timer->should_reload = should_reload;
    timer->reload();
    int timer_id = m_next_timer_id++;
    ASSERT(timer_id);
    timer->timer_id = timer_id;
    m_timers.set(timer_id, move(timer));
    return timer_id;
}

bool GEventLoop::unregister_timer(int timer_id)
{
    auto it = m_timers.find(timer_id);
    if (it == m_timers.end())
        return false;
    m_timers.remove(it);
    return true;
}

void GEventLoop::get_next_timer_expiration(timeval& soonest)
{
    ASSERT(!m_timers.is_empty());
    bool first = true;
    for (auto& entry : m_timers) {
        const timeval& fire_time = entry.value->fire_time;
        uint32_t seconds = fire_time.tv_sec;
        uint32_t microseconds = fire_time.tv_usec;
        if (first || seconds < (uint32_t)soonest.tv_sec
            || (seconds == (uint32_t)soonest.tv_sec && microseconds < (uint32_t)soonest.tv_usec))
            soonest = fire_time;
        first = false;
    }
}

static timeval now()
{
    timeval time { 0, 0 };
    gettimeofday(&time, nullptr);
    return time;
}

bool GEventLoop::EventLoopTimer::has_expired() const
{
    return has_expired_at(now());
}

void GEventLoop::EventLoopTimer::reload()
{
    reload_from(now());
}

bool GEventLoop::EventLoopTimer::has_expired_at(const timeval& current) const
{
    uint32_t seconds = current.tv_sec;
    uint32_t fire_seconds = fire_time.tv_sec;
    return seconds > fire_seconds
        || (seconds == fire_seconds && (uint32_t)current.tv_usec >= (uint32_t)fire_time.tv_usec);
}

void GEventLoop::EventLoopTimer::reload_from(const timeval& current)
{
    uint32_t seconds = (uint32_t)current.tv_sec + (uint32_t)interval / 1000;
    uint32_t microseconds = (uint32_t)current.tv_usec + (uint32_t)(interval % 1000) * 1000;
    seconds += microseconds / 1000000;
    microseconds %= 1000000;
    fire_time.tv_sec = (time_t)seconds;
    fire_time.tv_usec = (suseconds_t)microseconds;
}
