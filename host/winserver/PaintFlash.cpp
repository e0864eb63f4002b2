/*
 * Keeps a bounded list of timed outlines and paints them over an image as bands of one colour.
 * Outlines removed by add(), take_expired() or take_all() come back as rects. The caller has to
 * repaint those, because dropping an outline here does not restore the pixels it covered.
 */
#include "PaintFlash.h"

#include <algorithm>

namespace spawn::ws {

void PaintFlash::set(bool on, std::chrono::milliseconds length)
{
    m_on = on;
    m_length = std::clamp(length, std::chrono::milliseconds(1), max_length);
}

Rect PaintFlash::add(const Rect& rect, Clock::time_point now)
{
    if (rect.is_empty())
        return {};
    Rect dropped;
    if (m_outlines.size() >= max_outlines) {
        dropped = m_outlines.front().rect;
        m_outlines.erase(m_outlines.begin());
    }
    m_outlines.push_back({ rect, now + m_length });
    return dropped;
}

std::vector<Rect> PaintFlash::take_expired(Clock::time_point now)
{
    std::vector<Rect> expired;
    // Deadlines need not follow list order, since set() can shorten the length between two adds,
    // so the whole list is tested.
    std::erase_if(m_outlines, [&](const Outline& outline) {
        if (outline.until > now)
            return false;
        expired.push_back(outline.rect);
        return true;
    });
    return expired;
}

std::vector<Rect> PaintFlash::take_all()
{
    std::vector<Rect> all;
    for (const Outline& outline : m_outlines)
        all.push_back(outline.rect);
    m_outlines.clear();
    return all;
}

void PaintFlash::draw(Image& target) const
{
    Rect screen { 0, 0, target.width, target.height };
    auto fill = [&](const Rect& band) {
        Rect r = band.intersected(screen);
        for (int y = r.y; y < r.bottom(); ++y)
            std::fill_n(target.row(y) + r.x, r.width, color);
    };
    for (const Outline& outline : m_outlines) {
        const Rect& r = outline.rect;
        // A rect 1 pixel high gets across = 1, so its top and bottom bands coincide instead of
        // reaching outside it.
        int across = std::min(thickness, r.height), down = std::min(thickness, r.width);
        fill({ r.x, r.y, r.width, across });
        fill({ r.x, r.bottom() - across, r.width, across });
        fill({ r.x, r.y, down, r.height });
        fill({ r.right() - down, r.y, down, r.height });
    }
}

} // namespace spawn::ws
