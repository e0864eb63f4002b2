#pragma once

// What a recorder of the server's work (the host's --timeline) is told, on
// the kernel thread, from inside the call that caused it. A repaint is
// followed through its steps: queued (a Paint record made, or an
// invalidation folded into one still waiting), read by its guest, painted
// (paint finished), composed; the kernel reports the presentation.

#include "abi/gui_records.h"

#include <cstddef>
#include <string_view>

namespace spawn::ws {

class ServerObserver {
public:
    virtual ~ServerObserver() = default;

    // A Paint record for the window: a new one (`folded_into` < 0), or the
    // invalidation widened that one of the window's waiting Paint records
    // (0 the oldest).
    virtual void repaint_queued(int pid, int window_id, int folded_into) = 0;
    // The guest read the window's oldest waiting Paint record.
    virtual void repaint_read(int pid, int window_id) = 0;
    virtual void repaint_finished(int pid, int window_id) = 0;
    // A composition of `rects` damaged rects starts / has ended.
    virtual void composition_started(std::size_t rects) = 0;
    virtual void composition_finished() = 0;
    // An input record was queued for `pid`.
    virtual void input_queued(int pid, const GUI_Event& record) = 0;
    // A window was made or retitled (the title is the guest's bytes).
    virtual void window_titled(int pid, int window_id, std::string_view title) = 0;
    // The window is gone, with every record it had waiting.
    virtual void window_gone(int pid, int window_id) = 0;
};

// Two observers told the same (the kernel's timeline, the automation
// channel's events); `one()` is what the server should call: null for
// none, the one there is, or the pair.
class ServerObserverPair final : public ServerObserver {
public:
    ServerObserver* first = nullptr;
    ServerObserver* second = nullptr;

    ServerObserver* one()
    {
        if (first && second)
            return this;
        return first ? first : second;
    }

    void repaint_queued(int pid, int window_id, int folded_into) override
    {
        first->repaint_queued(pid, window_id, folded_into);
        second->repaint_queued(pid, window_id, folded_into);
    }
    void repaint_read(int pid, int window_id) override
    {
        first->repaint_read(pid, window_id);
        second->repaint_read(pid, window_id);
    }
    void repaint_finished(int pid, int window_id) override
    {
        first->repaint_finished(pid, window_id);
        second->repaint_finished(pid, window_id);
    }
    void composition_started(std::size_t rects) override
    {
        first->composition_started(rects);
        second->composition_started(rects);
    }
    void composition_finished() override
    {
        first->composition_finished();
        second->composition_finished();
    }
    void input_queued(int pid, const GUI_Event& record) override
    {
        first->input_queued(pid, record);
        second->input_queued(pid, record);
    }
    void window_titled(int pid, int window_id, std::string_view title) override
    {
        first->window_titled(pid, window_id, title);
        second->window_titled(pid, window_id, title);
    }
    void window_gone(int pid, int window_id) override
    {
        first->window_gone(pid, window_id);
        second->window_gone(pid, window_id);
    }
};

} // namespace spawn::ws
