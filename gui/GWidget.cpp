#include <Rastel/Font.h>
#include <Rastel/Painter.h>
#include <gui/GEvent.h>
#include <gui/GWidget.h>
#include <gui/GWindow.h>

GWidget::GWidget(GWidget* parent)
    : GObject(parent)
    , m_background_color(Color::LightGray)
    , m_foreground_color(Color::Black)
{
    set_font(nullptr);
}

GWidget::~GWidget()
{
}

void GWidget::event(GEvent& event)
{
    switch (event.type()) {
    case GEvent::Show:
        return show_event(static_cast<GShowEvent&>(event));
    case GEvent::Hide:
        return hide_event(static_cast<GHideEvent&>(event));
    case GEvent::Paint:
        m_has_pending_paint = false;
        return paint_event(static_cast<GPaintEvent&>(event));
    case GEvent::MouseMove:
        return mousemove_event(static_cast<GMouseEvent&>(event));
    case GEvent::MouseDown:
        if (accepts_focus())
            set_focus(true);
        return mousedown_event(static_cast<GMouseEvent&>(event));
    case GEvent::MouseUp:
        return mouseup_event(static_cast<GMouseEvent&>(event));
    case GEvent::KeyDown:
        return keydown_event(static_cast<GKeyEvent&>(event));
    case GEvent::KeyUp:
        return keyup_event(static_cast<GKeyEvent&>(event));
    case GEvent::FocusIn:
        return focusin_event(event);
    case GEvent::FocusOut:
        return focusout_event(event);
    default:
        return GObject::event(event);
    }
}

// The paint rect is in window coordinates all the way down, as update() asks
// for it; each widget is compared and filled at its place in the window, so a
// widget nested below the main widget's children is repainted where it is.
void GWidget::paint_event(GPaintEvent& event)
{
    if (m_fill_with_background_color) {
        Painter painter(*this);
        Point place = window_relative_rect().location();
        painter.fill_rect(event.rect().translated({ -place.x(), -place.y() }), m_background_color);
    }
    for (GObject* child : children()) {
        auto* widget = static_cast<GWidget*>(child);
        if (widget->window_relative_rect().intersects(event.rect()))
            widget->event(event);
    }
}

void GWidget::show_event(GShowEvent&)
{
}
void GWidget::hide_event(GHideEvent&)
{
}
void GWidget::keydown_event(GKeyEvent&)
{
}
void GWidget::keyup_event(GKeyEvent&)
{
}
void GWidget::mousemove_event(GMouseEvent&)
{
}
void GWidget::mousedown_event(GMouseEvent&)
{
}
void GWidget::mouseup_event(GMouseEvent&)
{
}
void GWidget::focusin_event(GEvent&)
{
}
void GWidget::focusout_event(GEvent&)
{
}

void GWidget::set_relative_rect(const Rect& rect)
{
    if (rect == m_relative_rect)
        return;
    m_relative_rect = rect;
    update();
}

void GWidget::move_to(const Point& point)
{
    set_relative_rect({ point.x(), point.y(), width(), height() });
}

void GWidget::resize(const Size& size)
{
    set_relative_rect({ m_relative_rect.x(), m_relative_rect.y(), size.width(), size.height() });
}

Rect GWidget::window_relative_rect() const
{
    Rect rect = m_relative_rect;
    for (auto* ancestor = static_cast<const GWidget*>(parent()); ancestor && ancestor->parent();
         ancestor = static_cast<const GWidget*>(ancestor->parent()))
        rect.move_by(ancestor->m_relative_rect.location());
    return rect;
}

GWindow* GWidget::window()
{
    GWidget* widget = this;
    while (widget->parent())
        widget = static_cast<GWidget*>(widget->parent());
    return widget->m_window;
}

void GWidget::set_window(GWindow* window)
{
    if (m_window == window)
        return;
    m_window = window;
}

void GWidget::set_font(RetainPtr<Font>&& font)
{
    if (!font)
        m_font = Font::default_font();
    else
        m_font = move(font);
}

void GWidget::update()
{
    GWindow* window = this->window();
    if (!window)
        return;
    if (m_has_pending_paint)
        return;
    m_has_pending_paint = true;
    window->update(window_relative_rect());
}

void GWidget::set_focus(bool focus)
{
    GWindow* window = this->window();
    if (!window)
        return;
    if (focus)
        window->set_focused_widget(this);
    else if (window->focused_widget() == this)
        window->set_focused_widget(nullptr);
}

bool GWidget::is_focused() const
{
    const GWindow* window = this->window();
    return window && window->focused_widget() == this;
}

void GWidget::set_global_cursor_tracking(bool enabled)
{
    GWindow* window = this->window();
    if (!window)
        return;
    window->set_global_cursor_tracking_widget(enabled ? this : nullptr);
}

GWidget::HitTestResult GWidget::hit_test(int x, int y)
{
    for (GObject* child : children()) {
        auto* widget = static_cast<GWidget*>(child);
        Rect rect = widget->relative_rect();
        if (rect.contains(x, y))
            return widget->hit_test(x - rect.x(), y - rect.y());
    }
    return { this, x, y };
}
