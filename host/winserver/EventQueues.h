#pragma once

#include "Geometry.h"
#include "ServerObserver.h"
#include "abi/gui_records.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace spawn::ws {

// A record of `type` for the window, every other field zero.
GUI_Event gui_event(uint32_t type, int window_id);

// One queue of GUI_Event records per process, for its windows, in the order
// they were made. Bounded: input past `max_input` records is dropped and
// counted, other records get twice the room, and a repaint always gets
// through (folded into a waiting one when the queue is full).
class EventQueues {
public:
    explicit EventQueues(std::size_t max_input)
        : m_max_input(max_input)
    {
    }

    // Told when a queue goes from empty to non-empty (a select to wake).
    void set_available_hook(std::function<void(int pid)> hook)
    {
        m_available_hook = std::move(hook);
    }
    // Told of input queued and of each repaint's steps (null: nobody).
    void set_observer(ServerObserver* observer) { m_observer = observer; }

    // False when the record was dropped.
    bool post(int pid, const GUI_Event& record) { return push(pid, record, false); }
    bool post_input(int pid, const GUI_Event& record) { return push(pid, record, true); }
    // A repaint of `rect` (window coordinates): widens a waiting Paint record
    // of the window that it overlaps, else is a new one.
    void post_paint(int pid, int window_id, const Rect& rect);

    bool has_events(int pid) const;
    std::optional<GUI_Event> pop(int pid);
    bool paint_pending() const; // a Paint record waits in some queue
    std::size_t dropped_input(int pid) const;

    // The window's records stop, including those still waiting to be read.
    void drop_window(int pid, int window_id);
    void drop_process(int pid);

private:
    struct Queue {
        std::deque<GUI_Event> records;
        std::size_t dropped = 0;
    };
    bool push(int pid, const GUI_Event& record, bool input);

    std::size_t m_max_input;
    std::function<void(int pid)> m_available_hook;
    ServerObserver* m_observer = nullptr;
    std::map<int, Queue> m_queues;
};

} // namespace spawn::ws
