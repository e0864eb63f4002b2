// A script's requests for a window (the automation channel's
// activate-window, raise-window, close-window): each does what the user's
// click on the window, or on its close box, does.

#include "WindowServer.h"

namespace spawn::ws {

bool WindowServer::activate_window(int window_id)
{
    if (!m_windows.contains(window_id))
        return false;
    activate(window_id);
    raise(window_id);
    return true;
}

bool WindowServer::raise_window(int window_id)
{
    if (!m_windows.contains(window_id))
        return false;
    raise(window_id);
    return true;
}

bool WindowServer::request_close(int window_id)
{
    auto it = m_windows.find(window_id);
    if (it == m_windows.end())
        return false;
    m_queues.post(it->second.owner, gui_event(GUI_Event::WindowCloseRequest, window_id));
    return true;
}

} // namespace spawn::ws
