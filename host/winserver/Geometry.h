#pragma once

#include "abi/gui_records.h"

#include <algorithm>

namespace spawn::ws {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Host-side rectangle with exclusive right/bottom edges: easier to clip with
// than the inclusive edges of the guest's geometry.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool is_empty() const { return width <= 0 || height <= 0; }
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool contains(int px, int py) const
    {
        return px >= x && px < right() && py >= y && py < bottom();
    }
    bool contains(Point p) const { return contains(p.x, p.y); }

    // Edges in 64 bits: a guest's rect may reach past the end of int.
    long long wide_right() const { return (long long)x + width; }
    long long wide_bottom() const { return (long long)y + height; }

    Rect intersected(const Rect& other) const
    {
        int left = std::max(x, other.x);
        int top = std::max(y, other.y);
        long long r = std::min(wide_right(), other.wide_right());
        long long b = std::min(wide_bottom(), other.wide_bottom());
        if (r <= left || b <= top)
            return {};
        return { left, top, int(r - left), int(b - top) };
    }
    bool intersects(const Rect& other) const { return !intersected(other).is_empty(); }

    // Bounding box; an empty operand does not widen the result.
    Rect united(const Rect& other) const
    {
        if (is_empty())
            return other;
        if (other.is_empty())
            return *this;
        int left = std::min(x, other.x);
        int top = std::min(y, other.y);
        int r = std::max(right(), other.right());
        int b = std::max(bottom(), other.bottom());
        return { left, top, r - left, b - top };
    }

    Rect translated(int dx, int dy) const { return { x + dx, y + dy, width, height }; }

    static Rect from_gui(const GUI_Rect& r) { return { r.x, r.y, r.width, r.height }; }
    GUI_Rect to_gui() const { return { x, y, width, height }; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace spawn::ws
