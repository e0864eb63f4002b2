#include <Rastel/Painter.h>
#include <gui/GButton.h>

namespace {

constexpr RGBA32 s_shadow = 0x606060;

} // namespace

GButton::GButton(GWidget* parent)
    : GWidget(parent)
{
    // The face covers the whole button.
    set_fill_with_background_color(false);
}

GButton::~GButton()
{
}

void GButton::paint_event(GPaintEvent&)
{
    const int w = width();
    const int h = height();
    Color outline = Color::Black;
    Color face = Color::LightGray;
    Color highlight = Color::White;
    Color shadow = s_shadow;

    Painter painter(*this);
    painter.draw_rect({ 0, 0, w, h }, outline, true);

    if (m_being_pressed) {
        painter.fill_rect(Rect(0, 0, w, h).shrunken(2, 2), face);
        painter.draw_line({ 1, 1 }, { w - 2, 1 }, shadow);
        painter.draw_line({ 1, 2 }, { 1, h - 2 }, shadow);
    } else {
        Rect inside(3, 3, w - 5, h - 5);
        painter.fill_rect(inside, face);
        painter.fill_rect_with_gradient(inside, face, highlight);

        painter.draw_line({ 1, 1 }, { w - 2, 1 }, highlight);
        painter.draw_line({ 1, 2 }, { w - 3, 2 }, highlight);
        painter.draw_line({ 1, 3 }, { 1, h - 2 }, highlight);
        painter.draw_line({ 2, 3 }, { 2, h - 3 }, highlight);

        painter.draw_line({ w - 2, 1 }, { w - 2, h - 4 }, shadow);
        painter.draw_line({ w - 3, 2 }, { w - 3, h - 4 }, shadow);
        painter.draw_line({ 1, h - 2 }, { w - 2, h - 2 }, shadow);
        painter.draw_line({ 2, h - 3 }, { w - 2, h - 3 }, shadow);
    }

    if (m_caption.is_empty() && !m_icon)
        return;

    Rect content(0, 0, w, h);
    Point icon_location;
    if (m_icon)
        icon_location = { w / 2 - m_icon->width() / 2, h / 2 - m_icon->height() / 2 };
    if (m_being_pressed) {
        content.move_by({ 1, 1 });
        icon_location.move_by({ 1, 1 });
    }
    if (m_icon)
        painter.blit_with_alpha(icon_location, *m_icon, m_icon->rect());
    painter.draw_text(content, m_caption, Painter::TextAlignment::Center, outline);
}

void GButton::mousedown_event(GMouseEvent& event)
{
    if (event.button() == GMouseButton::Left) {
        m_being_pressed = true;
        m_tracking_cursor = true;
        set_global_cursor_tracking(true);
        update();
    }
    GWidget::mousedown_event(event);
}

void GButton::mousemove_event(GMouseEvent& event)
{
    if (m_tracking_cursor) {
        bool pressed = Rect(0, 0, width(), height()).contains(event.position());
        if (pressed != m_being_pressed) {
            m_being_pressed = pressed;
            update();
        }
    }
    GWidget::mousemove_event(event);
}

void GButton::mouseup_event(GMouseEvent& event)
{
    if (event.button() == GMouseButton::Left) {
        bool was_pressed = m_being_pressed;
        m_being_pressed = false;
        m_tracking_cursor = false;
        set_global_cursor_tracking(false);
        update();
        if (was_pressed && on_click)
            on_click(*this);
    }
    GWidget::mouseup_event(event);
}
