#pragma once

#include "Geometry.h"

#include <array>
#include <cstddef>

namespace spawn::ws {

// A part of the screen as a few disjoint rects, with a fixed room. The
// compositor uses it for what of a layer is still visible, the server for the
// damage it gathers until the next composition: neither can grow, whatever
// a client sends.
class ScreenRegion {
public:
    static constexpr std::size_t capacity = 32;

    bool is_empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }
    const Rect* begin() const { return m_rects.data(); }
    const Rect* end() const { return m_rects.data() + m_count; }
    Rect bounds() const
    {
        Rect out;
        for (const Rect& r : *this)
            out = out.united(r);
        return out;
    }
    void clear() { m_count = 0; }

    // Adds `rect` (may overlap what is there: for damage, overlap only costs
    // work). Past the room it widens the rect it grows least.
    void add(const Rect& rect)
    {
        if (rect.is_empty())
            return;
        for (const Rect& r : *this) {
            if (r.intersected(rect) == rect)
                return;
        }
        if (m_count < capacity) {
            m_rects[m_count++] = rect;
            return;
        }
        std::size_t best = 0;
        long long best_growth = -1;
        for (std::size_t i = 0; i < m_count; ++i) {
            long long growth = area(m_rects[i].united(rect)) - area(m_rects[i]);
            if (best_growth < 0 || growth < best_growth) {
                best = i;
                best_growth = growth;
            }
        }
        m_rects[best] = m_rects[best].united(rect);
    }

    // Takes `hole` out. False (and unchanged) when the pieces would not fit:
    // the region is then a superset of the exact answer, which is what
    // painting bottom to top needs.
    bool subtract(const Rect& hole)
    {
        std::array<Rect, capacity> out;
        std::size_t count = 0;
        auto keep = [&](const Rect& r) {
            if (r.is_empty())
                return true;
            if (count == capacity)
                return false;
            out[count++] = r;
            return true;
        };
        for (const Rect& r : *this) {
            Rect cut = r.intersected(hole);
            if (cut.is_empty()) {
                if (!keep(r))
                    return false;
                continue;
            }
            // Above and below the cut across the whole width, left and right beside it.
            if (!keep({ r.x, r.y, r.width, cut.y - r.y })
                || !keep({ r.x, cut.bottom(), r.width, r.bottom() - cut.bottom() })
                || !keep({ r.x, cut.y, cut.x - r.x, cut.height })
                || !keep({ cut.right(), cut.y, r.right() - cut.right(), cut.height }))
                return false;
        }
        m_rects = out;
        m_count = count;
        return true;
    }

private:
    static long long area(const Rect& r) { return (long long)r.width * r.height; }

    std::array<Rect, capacity> m_rects {};
    std::size_t m_count = 0;
};

} // namespace spawn::ws
