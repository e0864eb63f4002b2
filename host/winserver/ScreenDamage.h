#pragma once

#include "Geometry.h"

#include <span>
#include <vector>

namespace spawn::ws {

// The parts of the screen that changed since a display was last shown a
// frame. Bounded: a rect that touches one already held is folded into it, and
// past kMaxRects everything folds into one bounding box, so a busy turn costs
// a front end one copy of that box at worst.
class ScreenDamage {
public:
    static constexpr std::size_t kMaxRects = 16;

    void add(const Rect& rect)
    {
        if (rect.is_empty())
            return;
        Rect grown = rect;
        // Folding can make the grown rect reach others: repeat until it stops.
        for (bool folded = true; folded;) {
            folded = false;
            for (std::size_t i = 0; i < m_rects.size(); ++i) {
                if (touches(m_rects[i], grown)) {
                    grown = grown.united(m_rects[i]);
                    m_rects.erase(m_rects.begin() + static_cast<std::ptrdiff_t>(i));
                    folded = true;
                    break;
                }
            }
        }
        m_rects.push_back(grown);
        if (m_rects.size() > kMaxRects) {
            Rect all;
            for (const Rect& r : m_rects)
                all = all.united(r);
            m_rects.assign(1, all);
        }
    }

    bool empty() const { return m_rects.empty(); }
    std::span<const Rect> rects() const { return m_rects; }
    void clear() { m_rects.clear(); }

private:
    // Overlapping or sharing an edge: one rect covers both without waste.
    static bool touches(const Rect& a, const Rect& b)
    {
        return a.x <= b.right() && b.x <= a.right() && a.y <= b.bottom() && b.y <= a.bottom();
    }

    std::vector<Rect> m_rects;
};

} // namespace spawn::ws
