/*
 * Does the integer arithmetic behind placing and clipping. Points double as offsets; a rectangle
 * is a point plus a size, with its far edges computed on demand. Operations that change a
 * rectangle in place have counterparts returning a changed copy: move_by and translated, intersect
 * and intersection, shrink and shrunken. Points and rectangles convert implicitly to and from the
 * plain GUI records. Negative extents are allowed and count as empty.
 */
#pragma once

#include "abi/gui_records.h"

// Integer pixel geometry. Rectangle edges are inclusive: right() and bottom()
// name the last column and row inside, not the first outside.

class Point {
public:
    constexpr Point() { }
    constexpr Point(int x, int y)
        : m_x(x)
        , m_y(y)
    {
    }
    constexpr Point(const GUI_Point& point)
        : m_x(point.x)
        , m_y(point.y)
    {
    }

    constexpr int x() const { return m_x; }
    constexpr int y() const { return m_y; }
    constexpr void set_x(int x) { m_x = x; }
    constexpr void set_y(int y) { m_y = y; }

    // delta is an offset, not a position; Rect moves through this too, keeping its size.
    constexpr void move_by(const Point& delta)
    {
        m_x += delta.m_x;
        m_y += delta.m_y;
    }
    constexpr Point operator+(const Point& other) const
    {
        return { m_x + other.m_x, m_y + other.m_y };
    }
    constexpr Point& operator+=(const Point& other)
    {
        move_by(other);
        return *this;
    }
    constexpr bool operator==(const Point& other) const
    {
        return m_x == other.m_x && m_y == other.m_y;
    }
    constexpr bool operator!=(const Point& other) const { return !(*this == other); }

    constexpr operator GUI_Point() const { return { m_x, m_y }; }

private:
    int m_x { 0 };
    int m_y { 0 };
};

// Signed extents let a subtraction end below zero, where Rect::is_empty() catches it, instead of
// wrapping to a huge size.
class Size {
public:
    constexpr Size() { }
    constexpr Size(int width, int height)
        : m_width(width)
        , m_height(height)
    {
    }

    constexpr int width() const { return m_width; }
    constexpr int height() const { return m_height; }
    constexpr void set_width(int width) { m_width = width; }
    constexpr void set_height(int height) { m_height = height; }

    constexpr bool operator==(const Size& other) const
    {
        return m_width == other.m_width && m_height == other.m_height;
    }
    constexpr bool operator!=(const Size& other) const { return !(*this == other); }

private:
    int m_width { 0 };
    int m_height { 0 };
};

class Rect {
public:
    constexpr Rect() { }
    constexpr Rect(int x, int y, int width, int height)
        : m_location(x, y)
        , m_size(width, height)
    {
    }
    constexpr Rect(const Point& location, const Size& size)
        : m_location(location)
        , m_size(size)
    {
    }
    constexpr Rect(const GUI_Rect& rect)
        : Rect(rect.x, rect.y, rect.width, rect.height)
    {
    }

    constexpr int x() const { return m_location.x(); }
    constexpr int y() const { return m_location.y(); }
    constexpr int width() const { return m_size.width(); }
    constexpr int height() const { return m_size.height(); }
    constexpr Point location() const { return m_location; }
    constexpr Size size() const { return m_size; }

    // Moves the whole rectangle: the size is stored, not the far edge, so right() shifts along.
    constexpr void set_x(int x) { m_location.set_x(x); }
    constexpr void set_y(int y) { m_location.set_y(y); }
    constexpr void set_width(int width) { m_size.set_width(width); }
    constexpr void set_height(int height) { m_size.set_height(height); }
    constexpr void set_location(const Point& location) { m_location = location; }
    constexpr void set_size(const Size& size) { m_size = size; }

    constexpr int left() const { return x(); }
    constexpr int top() const { return y(); }
    // x 10 and width 5 give 14. Width 0 gives left() - 1, so a loop from left() through right()
    // runs zero times.
    constexpr int right() const { return x() + width() - 1; }
    constexpr int bottom() const { return y() + height() - 1; }

    constexpr bool is_empty() const { return width() <= 0 || height() <= 0; }
    // Narrower than is_empty(): a 0 x 5 rectangle is empty but not null.
    constexpr bool is_null() const { return width() == 0 && height() == 0; }

    // With an even extent this is the later of the two middle pixels: columns 0 to 9 give 5.
    constexpr Point center() const { return { x() + width() / 2, y() + height() / 2 }; }

    constexpr void move_by(const Point& delta) { m_location.move_by(delta); }
    constexpr Rect translated(const Point& delta) const { return { m_location + delta, m_size }; }

    constexpr bool contains(int px, int py) const
    {
        // An empty rectangle contains no point, since one of its far edges lies before the near
        // one.
        return px >= left() && px <= right() && py >= top() && py <= bottom();
    }
    constexpr bool contains(const Point& point) const { return contains(point.x(), point.y()); }

    // No emptiness test: a 0 x 0 rectangle placed inside another overlaps it.
    constexpr bool intersects(const Rect& other) const
    {
        // This can be true where intersect() finds nothing: (5, 5, 0, 0) inside (0, 0, 10, 10)
        // passes, yet their overlap is empty.
        return other.right() >= left() && right() >= other.left() && other.bottom() >= top()
            && bottom() >= other.top();
    }

    // Becomes the overlap, or (0, 0, 0, 0) when there is none.
    constexpr void intersect(const Rect& other)
    {
        // The tighter edge wins on each side: columns 0 to 9 and 5 to 14 leave 5 to 9, a width of
        // 5.
        int new_left = left() > other.left() ? left() : other.left();
        int new_right = right() < other.right() ? right() : other.right();
        int new_top = top() > other.top() ? top() : other.top();
        int new_bottom = bottom() < other.bottom() ? bottom() : other.bottom();
        // Equal edges mean an overlap one pixel wide or high, which is kept. The test also turns
        // an empty operand into the zero rectangle.
        if (new_right < new_left || new_bottom < new_top) {
            *this = {};
            return;
        }
        *this = { new_left, new_top, new_right - new_left + 1, new_bottom - new_top + 1 };
    }

    static constexpr Rect intersection(const Rect& a, const Rect& b)
    {
        Rect result = a;
        result.intersect(b);
        return result;
    }

    // Half of each amount comes off the left or top, the rest (the larger
    // share when odd) off the right or bottom; negative amounts grow.
    constexpr void shrink(int w, int h)
    {
        // Shrinking a width of 10 at x 0 by 3 gives x 1 and width 7, so one column goes on the
        // left and two on the right. By -3 it gives x -1 and width 13. Nothing stops at zero:
        // taking off more than the extent leaves it negative, hence empty.
        m_location = { x() + w / 2, y() + h / 2 };
        m_size = { width() - w, height() - h };
    }
    constexpr Rect shrunken(int w, int h) const
    {
        Rect result = *this;
        result.shrink(w, h);
        return result;
    }

    constexpr bool operator==(const Rect& other) const
    {
        // Compares position as well as size, so two empty rectangles in different places are not
        // equal.
        return m_location == other.m_location && m_size == other.m_size;
    }
    constexpr bool operator!=(const Rect& other) const { return !(*this == other); }

    constexpr operator GUI_Rect() const { return { x(), y(), width(), height() }; }

private:
    Point m_location;
    Size m_size;
};
