// Input, in screen coordinates: the pointer router decides where a move or a
// press goes, the server acts on it (activation, stacking, a drag, records
// for the window's owner); keys go to the active window.

#include "WindowServer.h"

#include <algorithm>

namespace spawn::ws {

void WindowServer::handle_input(const InputEvent& event)
{
    // The observer sees each event before it takes effect, including Quit and moves that change
    // nothing.
    if (m_input_observer)
        m_input_observer(event);
    switch (event.kind) {
    case InputEvent::Kind::PointerMove:
        mouse_move(event.x, event.y);
        break;
    case InputEvent::Kind::PointerButton:
        mouse_button(event.button, event.pressed);
        break;
    case InputEvent::Kind::Key:
        key(event.character, event.keycode, event.modifiers, event.pressed);
        break;
    case InputEvent::Kind::Quit:
        break;
    }
}

void WindowServer::mouse_move(int x, int y)
{
    // On a screen 800 wide, x = 900 becomes 799, so the cursor stays on a real pixel.
    Point p { std::clamp(x, 0, screen_width() - 1), std::clamp(y, 0, screen_height() - 1) };
    if (p == m_cursor)
        return;
    Rect old_pointer = Compositor::pointer_rect(m_cursor);
    m_cursor = p;
    // The damage spans the old and new places, so the pointer is erased from one and drawn at the
    // other.
    damage(old_pointer.united(Compositor::pointer_rect(m_cursor)));
    // Outside Hover mode the window search is skipped and the router gets a default hit.
    PointerHit hit = m_pointer.mode() == PointerRouter::Mode::Hover ? hit_test(p) : PointerHit {};
    follow(m_pointer.move(p, hit), GUI_Event::MouseMove, 0);
}

void WindowServer::mouse_button(int button, bool pressed)
{
    // A button event carries no position of its own; it acts where the last move left the cursor.
    PointerHit hit = hit_test(m_cursor);
    if (pressed)
        follow(m_pointer.press(button, m_cursor, hit), GUI_Event::MouseDown, button);
    else
        follow(m_pointer.release(button, hit), GUI_Event::MouseUp, button);
}

void WindowServer::key(uint8_t character, uint8_t keycode, uint8_t modifiers, bool pressed)
{
    int active = m_stacking.active();
    auto it = m_windows.find(active);
    if (it == m_windows.end())
        return;
    GUI_Event e = gui_event(pressed ? GUI_Event::KeyDown : GUI_Event::KeyUp, active);
    e.key.character = character;
    e.key.key = keycode;
    e.key.modifiers = modifiers;
    m_queues.post_input(it->second.owner, e);
}

PointerHit WindowServer::hit_test(Point p) const
{
    // Keeps the stacking order. Each stacked id must exist in m_windows, or at() throws.
    std::vector<PlacedWindow> placed;
    placed.reserve(m_stacking.bottom_to_top().size());
    for (int id : m_stacking.bottom_to_top())
        placed.push_back({ id, m_windows.at(id).rect });
    return ws::hit_test(placed, p);
}

// Carries out a route in a fixed order. The move comes before the mouse record because send_mouse
// computes its position from the window's current rect.
void WindowServer::follow(const PointerRoute& route, uint32_t mouse_type, int button)
{
    if (route.raise) {
        activate(route.raise);
        raise(route.raise);
    }
    if (route.move_window)
        move_window(m_windows.at(route.move_window), route.move_to.x, route.move_to.y);
    if (route.mouse_to)
        send_mouse(mouse_type, route.mouse_to, button);
    // Posted as a non-input record, so it still has room when the queue already refuses input.
    if (auto it = m_windows.find(route.close_request); it != m_windows.end())
        m_queues.post(it->second.owner, gui_event(GUI_Event::WindowCloseRequest, it->first));
}

void WindowServer::send_mouse(uint32_t type, int window_id, int button)
{
    auto it = m_windows.find(window_id);
    if (it == m_windows.end())
        return;
    GUI_Event e = gui_event(type, window_id);
    // Relative to the content's corner: cursor (130, 90) over a window at (100, 50) gives (30,
    // 40). The values go negative when the cursor is left of or above the content.
    e.mouse.position = { m_cursor.x - it->second.rect.x, m_cursor.y - it->second.rect.y };
    e.mouse.button = static_cast<uint8_t>(button);
    e.mouse.buttons = m_pointer.buttons();
    m_queues.post_input(it->second.owner, e);
}

} // namespace spawn::ws
