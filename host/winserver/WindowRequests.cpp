// A script's requests for a window (the automation channel's
// activate-window, raise-window, close-window): each does what the user's
// click on the window, or on its close box, does.

#include "WindowServer.h"

#include <cstring>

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
    GUI_Event request;
    std::memset(&request, 0, sizeof request);
    request.type = GUI_Event::WindowCloseRequest;
    request.window_id = window_id;
    queue(it->second.owner, request, false);
    return true;
}

} // namespace spawn::ws
