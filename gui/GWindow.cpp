#include <assert.h>
#include <gui.h>
#include <gui/GEvent.h>
#include <gui/GEventLoop.h>
#include <gui/GWidget.h>
#include <gui/GWindow.h>
#include <stdio.h>
#include <stdlib.h>

// Every shown window by its server id; lives for the whole process.
static Tul::HashMap<int, GWindow*>& windows()
{
    static Tul::HashMap<int, GWindow*>* s_windows;
    if (!s_windows)
        s_windows = new Tul::HashMap<int, GWindow*>;
    return *s_windows;
}

GWindow* GWindow::from_window_id(int window_id)
{
    auto it = windows().find(window_id);
    if (it == windows().end())
        return nullptr;
    return it->value;
}

GWindow::GWindow(GObject* parent)
    : GObject(parent)
{
}

GWindow::~GWindow()
{
    if (m_main_widget)
        delete m_main_widget;
    hide();
}

void GWindow::show()
{
    if (m_window_id)
        return;

    GUI_CreateWindowParams params;
    params.rect = m_rect;
    params.color = 0x00FFC0C0;
    params.reserved = 0;
    size_t length = 0;
    if (const char* characters = m_title.characters()) {
        while (characters[length] && length < sizeof(params.title) - 1) {
            params.title[length] = characters[length];
            ++length;
        }
    }
    params.title[length] = '\0';

    m_window_id = gui_create_window(&params);
    if (m_window_id < 0) {
        perror("gui_create_window");
        exit(1);
    }
    windows().set(m_window_id, this);
    update(Rect());
}

void GWindow::hide()
{
    if (!m_window_id)
        return;
    windows().remove(m_window_id);
    int rc = gui_destroy_window(m_window_id);
    if (rc < 0) {
        perror("gui_destroy_window");
        exit(1);
    }
    m_window_id = 0;
}

void GWindow::close()
{
    if (m_exit_loop_on_close)
        GEventLoop::main().exit(0);
    delete_later();
}

void GWindow::set_title(String&& title)
{
    m_title = title;
    if (!m_window_id)
        return;
    int rc = gui_set_window_title(m_window_id, m_title.characters(), m_title.length());
    if (rc < 0) {
        perror("gui_set_window_title");
        exit(1);
    }
}

Rect GWindow::rect() const
{
    if (!m_window_id)
        return m_rect;
    GUI_Rect rect;
    int rc = gui_get_window_rect(m_window_id, &rect);
    ASSERT(rc >= 0);
    return rect;
}

void GWindow::set_rect(const Rect& rect)
{
    m_rect = rect;
    if (!m_window_id)
        return;
    GUI_Rect gui_rect = m_rect;
    int rc = gui_set_window_rect(m_window_id, &gui_rect);
    ASSERT(rc == 0);
}

void GWindow::update(const Rect& rect)
{
    if (!m_window_id)
        return;
    GUI_Rect gui_rect = rect;
    bool whole_window = rect.width() == 0 && rect.height() == 0;
    int rc = gui_invalidate_window(m_window_id, whole_window ? nullptr : &gui_rect);
    ASSERT(rc == 0);
}

void GWindow::event(GEvent& event)
{
    switch (event.type()) {
    case GEvent::MouseMove:
    case GEvent::MouseDown:
    case GEvent::MouseUp: {
        auto& mouse_event = static_cast<GMouseEvent&>(event);
        if (GWidget* tracker = m_global_cursor_tracking_widget.ptr()) {
            Rect tracker_rect = tracker->relative_rect();
            Point local(mouse_event.x() - tracker_rect.x(), mouse_event.y() - tracker_rect.y());
            auto local_event = make<GMouseEvent>(
                event.type(), local, mouse_event.buttons(), mouse_event.button());
            tracker->event(*local_event);
        }
        if (!m_main_widget)
            return;
        auto result = m_main_widget->hit_test(mouse_event.x(), mouse_event.y());
        auto local_event = make<GMouseEvent>(event.type(), Point(result.local_x, result.local_y),
            mouse_event.buttons(), mouse_event.button());
        ASSERT(result.widget);
        result.widget->event(*local_event);
        return;
    }
    case GEvent::Paint: {
        if (!m_main_widget)
            return;
        Rect rect = static_cast<GPaintEvent&>(event).rect();
        if (rect.width() <= 0 || rect.height() <= 0)
            rect = { 0, 0, m_main_widget->width(), m_main_widget->height() };
        auto paint_event = make<GPaintEvent>(rect);
        m_main_widget->event(*paint_event);
        if (m_window_id) {
            GUI_Rect gui_rect = rect;
            int rc = gui_notify_paint_finished(m_window_id, &gui_rect);
            ASSERT(rc == 0);
        }
        return;
    }
    case GEvent::KeyDown:
    case GEvent::KeyUp:
        if (m_focused_widget)
            m_focused_widget->event(event);
        return;
    case GEvent::WindowActivated:
    case GEvent::WindowDeactivated:
        m_is_active = event.type() == GEvent::WindowActivated;
        if (m_focused_widget)
            m_focused_widget->update();
        return;
    case GEvent::WindowCloseRequest:
        close();
        return;
    default:
        GObject::event(event);
        return;
    }
}

void GWindow::set_main_widget(GWidget* widget)
{
    if (widget == m_main_widget)
        return;
    m_main_widget = widget;
    if (widget) {
        widget->set_relative_rect({ 0, 0, width(), height() });
        widget->set_window(this);
    }
    update(Rect());
}

void GWindow::set_focused_widget(GWidget* widget)
{
    if (widget == m_focused_widget)
        return;
    if (m_focused_widget) {
        GEventLoop::main().post_event(m_focused_widget, make<GEvent>(GEvent::FocusOut));
        m_focused_widget->update();
    }
    m_focused_widget = widget;
    if (widget) {
        GEventLoop::main().post_event(widget, make<GEvent>(GEvent::FocusIn));
        widget->update();
    }
}

GWidget* GWindow::global_cursor_tracking_widget() const
{
    return m_global_cursor_tracking_widget.ptr();
}

void GWindow::set_global_cursor_tracking_widget(GWidget* widget)
{
    ASSERT(m_window_id);
    if (widget == m_global_cursor_tracking_widget.ptr())
        return;
    if (widget)
        m_global_cursor_tracking_widget = widget->make_weak_ptr();
    else
        m_global_cursor_tracking_widget = nullptr;
    gui_set_global_cursor_tracking_enabled(m_window_id, widget != nullptr);
}
