/*
 * Keeps the waiting records of each process and decides which are stored, merged or refused. Both
 * posting calls go through push, which applies the bound; a repaint first tries to widen a waiting
 * Paint record and is posted as a new one only when that fails. Reading takes from the front, so
 * records leave in the order they were queued.
 */
#include "EventQueues.h"

#include <algorithm>
#include <cstring>

namespace spawn::ws {

GUI_Event gui_event(uint32_t type, int window_id)
{
    GUI_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.window_id = window_id;
    return e;
}

bool EventQueues::push(int pid, const GUI_Event& record, bool input)
{
    Queue& queue = m_queues[pid];
    // Input beyond the bound is dropped; other records get twice the room.
    std::size_t bound = m_max_input * (input ? 1 : 2);
    // The bound is compared with all waiting records, whatever their kind: with a limit of 100,
    // input is refused once 100 records wait, other records once 200 do.
    if (queue.records.size() >= bound) {
        ++queue.dropped;
        return false;
    }
    // Must be read before the push, so that the hook fires on the step from empty to one record
    // and not for every record.
    bool was_empty = queue.records.empty();
    queue.records.push_back(record);
    if (input && m_observer)
        m_observer->input_queued(pid, record);
    if (was_empty && m_available_hook)
        m_available_hook(pid);
    return true;
}

void EventQueues::post_paint(int pid, int window_id, const Rect& rect)
{
    auto& records = m_queues[pid].records;
    GUI_Event* last_paint = nullptr;
    // Doubles as the position the observer is given: 0 means the window's oldest waiting Paint
    // record was widened.
    int pending_paints = 0; // the window's, before the one looked at
    for (GUI_Event& e : records) {
        if (e.type != GUI_Event::Paint || e.window_id != window_id)
            continue;
        Rect pending = Rect::from_gui(e.paint_rect);
        if (pending.intersects(rect)) {
            e.paint_rect = pending.united(rect).to_gui();
            if (m_observer)
                m_observer->repaint_queued(pid, window_id, pending_paints);
            return;
        }
        last_paint = &e;
        ++pending_paints;
    }
    // A flooded queue still gets its repaint, folded into the last pending one.
    if (records.size() >= m_max_input && last_paint) {
        last_paint->paint_rect = Rect::from_gui(last_paint->paint_rect).united(rect).to_gui();
        if (m_observer)
            m_observer->repaint_queued(pid, window_id, pending_paints - 1);
        return;
    }
    GUI_Event e = gui_event(GUI_Event::Paint, window_id);
    e.paint_rect = rect.to_gui();
    // Here -1 tells the observer that a new record was queued rather than a waiting one widened.
    if (post(pid, e) && m_observer)
        m_observer->repaint_queued(pid, window_id, -1);
}

bool EventQueues::has_events(int pid) const
{
    auto it = m_queues.find(pid);
    return it != m_queues.end() && !it->second.records.empty();
}

std::optional<GUI_Event> EventQueues::pop(int pid)
{
    auto it = m_queues.find(pid);
    if (it == m_queues.end() || it->second.records.empty())
        return std::nullopt;
    GUI_Event e = it->second.records.front();
    it->second.records.pop_front();
    if (e.type == GUI_Event::Paint && m_observer)
        m_observer->repaint_read(pid, e.window_id);
    return e;
}

bool EventQueues::paint_pending() const
{
    for (auto& [pid, queue] : m_queues) {
        for (const GUI_Event& e : queue.records) {
            if (e.type == GUI_Event::Paint)
                return true;
        }
    }
    return false;
}

std::size_t EventQueues::dropped_input(int pid) const
{
    auto it = m_queues.find(pid);
    return it == m_queues.end() ? 0 : it->second.dropped;
}

void EventQueues::drop_window(int pid, int window_id)
{
    // Looked up with find, since indexing would create a queue for an unknown process.
    auto it = m_queues.find(pid);
    if (it != m_queues.end())
        std::erase_if(
            it->second.records, [&](const GUI_Event& e) { return e.window_id == window_id; });
}

void EventQueues::drop_process(int pid)
{
    m_queues.erase(pid);
}

} // namespace spawn::ws
