// The scene: the windows' order on the screen and the one with the keyboard,
// what the compositor is given of them, and the marks that trigger a
// composition (the kernel composes once, at the end of its turn).

#include "WindowServer.h"

#include "FrameStyle.h"

namespace spawn::ws {

// ---------------------------------------------------------------- activation and stacking

void WindowServer::activate(int window_id)
{
    if (m_stacking.active() == window_id)
        return;
    int previous = m_stacking.set_active(window_id);
    if (auto it = m_windows.find(previous); it != m_windows.end()) {
        m_queues.post(it->second.owner, gui_event(GUI_Event::WindowDeactivated, previous));
        damage(FrameStyle::outer_rect(it->second.rect));
    }
    if (auto it = m_windows.find(window_id); it != m_windows.end()) {
        m_queues.post(it->second.owner, gui_event(GUI_Event::WindowActivated, window_id));
        damage(FrameStyle::outer_rect(it->second.rect));
        tell(WindowChange::Kind::Activated, it->second);
    }
}

void WindowServer::raise(int window_id)
{
    if (m_stacking.top() == window_id)
        return;
    m_stacking.put_on_top(window_id);
    damage(FrameStyle::painted_bounds(m_windows.at(window_id).rect));
}

// ---------------------------------------------------------------- the screen

void WindowServer::damage(const Rect& screen_rect)
{
    if (m_screen.damage(screen_rect))
        screen_changed();
}

void WindowServer::screen_changed() const
{
    if (m_hooks.screen_changed)
        m_hooks.screen_changed();
}

std::vector<SceneWindow> WindowServer::scene() const
{
    std::vector<SceneWindow> out;
    out.reserve(m_stacking.bottom_to_top().size());
    for (int id : m_stacking.bottom_to_top()) {
        const Window& w = m_windows.at(id);
        const BackingStore& memory = m_stores.memory(w.store_id);
        out.push_back({ w.rect, memory.pixels(), memory.width(), memory.height(), w.title,
            id == m_stacking.active() });
    }
    return out;
}

void WindowServer::set_paint_flash(bool on, std::chrono::milliseconds length)
{
    if (m_screen.set_paint_flash(on, length))
        screen_changed();
}

void WindowServer::expire_paint_flash(PaintFlash::Clock::time_point now)
{
    if (m_screen.expire_paint_flash(now))
        screen_changed();
}

Image WindowServer::render_screen(bool with_pointer) const
{
    return with_pointer ? screen() : m_screen.render_without_pointer();
}

} // namespace spawn::ws
