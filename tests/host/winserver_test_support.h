/*
 * Builds the inputs of window server tests and reads their results: parameters to create a window,
 * mouse clicks at points on its frame, and a process's queued events as a plain vector.
 */
#pragma once

#include "abi/error_codes.h"
#include "winserver/FrameStyle.h"
#include "winserver/WindowServer.h"

#include <cstring>
#include <string>
#include <vector>

namespace spawn::ws::test {

inline GUI_CreateWindowParams params(Rect r, const char* title = "Test", uint32_t color = 0)
{
    GUI_CreateWindowParams p;
    std::memset(&p, 0, sizeof p);
    p.rect = r.to_gui();
    p.color = color;
    // The copy stops one byte short, and that byte is still zero from the memset, so a long title
    // is cut but stays terminated.
    std::strncpy(p.title, title, sizeof p.title - 1);
    return p;
}

inline std::vector<GUI_Event> drain(WindowServer& server, int pid)
{
    std::vector<GUI_Event> out;
    while (auto e = server.pop_event(pid))
        out.push_back(*e);
    return out;
}

inline std::vector<uint32_t> types(const std::vector<GUI_Event>& events)
{
    std::vector<uint32_t> out;
    for (const auto& e : events)
        out.push_back(e.type);
    return out;
}

// Screen points on a window's frame.
inline Point title_point(const Rect& content)
{
    // Content at (100, 50) gives (110, 39), 11 above its top edge.
    return { content.x + 10, content.y - 11 };
}
inline Point close_box_point(const Rect& content)
{
    Rect box = FrameStyle::close_box_rect(content);
    return { box.x + box.width / 2, box.y + box.height / 2 };
}

inline void click(WindowServer& server, Point p, int button = 1)
{
    // mouse_button() takes no position, so the pointer has to be moved first.
    server.mouse_move(p.x, p.y);
    server.mouse_button(button, true);
    server.mouse_button(button, false);
}

} // namespace spawn::ws::test
