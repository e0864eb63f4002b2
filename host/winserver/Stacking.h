#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace spawn::ws {

// The windows' order on the screen, bottom to top, and the one that has the
// keyboard (0: none). Only the order: what a change means (records to
// queue, damage) is the server's.
class Stacking {
public:
    const std::vector<int>& bottom_to_top() const { return m_order; }
    bool is_empty() const { return m_order.empty(); }
    int top() const { return m_order.empty() ? 0 : m_order.back(); }
    int active() const { return m_active; }

    void put_on_top(int window_id)
    {
        std::erase(m_order, window_id);
        m_order.push_back(window_id);
    }
    void remove(int window_id) { std::erase(m_order, window_id); }
    // The window that had the keyboard before.
    int set_active(int window_id) { return std::exchange(m_active, window_id); }

private:
    std::vector<int> m_order;
    int m_active = 0;
};

} // namespace spawn::ws
