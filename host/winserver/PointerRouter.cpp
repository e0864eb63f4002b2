/*
 * Decides which window pointer input goes to, from the held buttons, a mode and the topmost hit.
 * hit_test() finds the hit; move(), press() and release() answer with a route for the caller to
 * carry out. A press on a frame is remembered per button, so its release is swallowed wherever the
 * pointer is by then.
 */
#include "PointerRouter.h"

namespace spawn::ws {

PointerHit hit_test(std::span<const PlacedWindow> bottom_to_top, Point p)
{
    // The last window is the topmost, so the search runs backwards and stops at the first part
    // hit.
    for (auto it = bottom_to_top.rbegin(); it != bottom_to_top.rend(); ++it) {
        FramePart part = frame_part_at(it->rect, p);
        if (part != FramePart::None)
            return { it->id, part, it->rect };
    }
    return {};
}

PointerRoute PointerRouter::move(Point p, const PointerHit& hit) const
{
    PointerRoute route;
    switch (m_mode) {
    case Mode::Dragging:
        route.move_window = m_drag_window;
        route.move_to = { p.x - m_grab.x, p.y - m_grab.y };
        break;
    case Mode::Tracking:
        route.mouse_to = m_tracking;
        break;
    case Mode::Hover:
        if (hit.part == FramePart::Content)
            route.mouse_to = hit.window_id;
        break;
    }
    return route;
}

PointerRoute PointerRouter::press(int button, Point p, const PointerHit& hit)
{
    PointerRoute route;
    if (button != 1 && button != 2 && button != 4)
        return route;
    auto bit = static_cast<uint32_t>(button);
    if (m_buttons & bit)
        return route;
    m_buttons |= bit;
    route.raise = hit.window_id;
    if (hit.part == FramePart::CloseBox || hit.part == FramePart::TitleBar
        || hit.part == FramePart::Border) {
        // Noted before the left-button test, so a right or middle press on a frame has its release
        // swallowed too.
        m_frame_buttons |= bit;
        if (button != 1)
            return route;
        if (hit.part == FramePart::CloseBox) {
            route.close_request = hit.window_id;
        } else if (hit.part == FramePart::TitleBar) {
            m_mode = Mode::Dragging;
            m_drag_window = hit.window_id;
            // With the content at (100, 50), a press at (110, 45) stores (10, -5); a move to (130,
            // 60) then puts the content at (120, 65).
            m_grab = { p.x - hit.rect.x, p.y - hit.rect.y };
        }
        return route;
    }
    route.mouse_to = m_tracking ? m_tracking : hit.window_id;
    return route;
}

PointerRoute PointerRouter::release(int button, const PointerHit& hit)
{
    PointerRoute route;
    if (button != 1 && button != 2 && button != 4)
        return route;
    auto bit = static_cast<uint32_t>(button);
    if (!(m_buttons & bit))
        return route;
    m_buttons &= ~bit;
    if (m_frame_buttons & bit) {
        m_frame_buttons &= ~bit;
        if (button == 1 && m_mode == Mode::Dragging) {
            m_drag_window = 0;
            settle();
        }
        return route;
    }
    if (m_tracking)
        route.mouse_to = m_tracking;
    else if (hit.part == FramePart::Content)
        route.mouse_to = hit.window_id;
    return route;
}

void PointerRouter::set_tracking(int window_id, bool enabled)
{
    if (enabled)
        m_tracking = window_id;
    else if (m_tracking == window_id)
        m_tracking = 0;
    // During a drag only m_tracking changes; release() settles the mode from it afterwards.
    if (m_mode != Mode::Dragging)
        settle();
}

void PointerRouter::forget(int window_id)
{
    if (m_tracking == window_id)
        m_tracking = 0;
    if (m_mode == Mode::Dragging && m_drag_window == window_id)
        m_drag_window = 0;
    // Losing the dragged window ends the drag at once, while m_frame_buttons keeps the left bit so
    // that the later release still goes nowhere.
    if (m_mode != Mode::Dragging || !m_drag_window)
        settle();
}

void PointerRouter::settle()
{
    m_mode = m_tracking ? Mode::Tracking : Mode::Hover;
}

} // namespace spawn::ws
