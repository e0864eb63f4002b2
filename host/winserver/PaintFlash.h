#pragma once

#include "Geometry.h"
#include "Image.h"

#include <chrono>
#include <cstddef>
#include <vector>

namespace spawn::ws {

// Paint flashing: every rect the compositor redraws is outlined on the
// screen for a moment, so a client that repaints more than it changed shows
// up at a glance. Kept apart from the composed pixels' meaning: outlines are
// drawn over the framebuffer after a composition and taken away by
// recomposing their rects once their moment is over.
class PaintFlash {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t max_outlines = 64; // older ones go early
    static constexpr int thickness = 2;
    static constexpr uint32_t color = 0xFFFF00FF; // a magenta no frame or desktop uses
    static constexpr std::chrono::milliseconds default_length { 100 };
    static constexpr std::chrono::milliseconds max_length { 60000 };

    bool on() const { return m_on; }
    std::chrono::milliseconds length() const { return m_length; }
    // Turning it off leaves the live outlines to the caller: see take_all().
    void set(bool on, std::chrono::milliseconds length);

    // An outline for `rect`, shown until now + length(). Returns a rect whose
    // outline had to go early to make room (empty when none did).
    Rect add(const Rect& rect, Clock::time_point now);
    // The rects whose moment is over at `now`, removed.
    std::vector<Rect> take_expired(Clock::time_point now);
    std::vector<Rect> take_all();
    bool has_outlines() const { return !m_outlines.empty(); }

    // Draws every live outline into `target`, inside each rect's edge (so an
    // outline covers only pixels of the rect it marks).
    void draw(Image& target) const;

private:
    struct Outline {
        Rect rect;
        Clock::time_point until;
    };
    bool m_on = false;
    std::chrono::milliseconds m_length = default_length;
    std::vector<Outline> m_outlines; // oldest first
};

} // namespace spawn::ws
