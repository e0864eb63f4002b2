#pragma once

#include "FrameStyle.h"
#include "Geometry.h"

#include <cstdint>
#include <span>

namespace spawn::ws {

// A window as the router sees it: its id and content rect.
struct PlacedWindow {
    int id = 0;
    Rect rect;
};

// The topmost window part under a point.
struct PointerHit {
    int window_id = 0; // 0: the desktop
    FramePart part = FramePart::None;
    Rect rect; // the window's content rect
};

PointerHit hit_test(std::span<const PlacedWindow> bottom_to_top, Point p);

// What the server does with one pointer input, in this order: activate and
// raise a window, move a dragged one, send a mouse record, ask a window to close.
struct PointerRoute {
    int raise = 0;
    int move_window = 0;
    Point move_to; // the dragged window's new content origin
    int mouse_to = 0; // gets the MouseMove, MouseDown or MouseUp
    int close_request = 0;
};

// Where pointer input goes: the window under the pointer, the window that
// tracks the cursor, or the server itself while it drags a window by its
// title bar. Presses on a frame belong to the server, and so do their
// releases. Knows nothing of queues or the screen: it decides, the server acts.
class PointerRouter {
public:
    enum class Mode {
        Hover, // moves go to the content under the pointer
        Tracking, // moves go to the tracking window wherever the pointer is
        Dragging, // moves move the dragged window; no records
    };

    Mode mode() const { return m_mode; }
    uint32_t buttons() const { return m_buttons; }
    int tracking_window() const { return m_tracking; }
    int dragged_window() const { return m_mode == Mode::Dragging ? m_drag_window : 0; }

    PointerRoute move(Point p, const PointerHit& hit) const;
    // Buttons are 1 left, 2 right, 4 middle; others, a press of a held button
    // and a release of one not held do nothing.
    PointerRoute press(int button, Point p, const PointerHit& hit);
    PointerRoute release(int button, const PointerHit& hit);

    // One tracking window at a time; the latest wins.
    void set_tracking(int window_id, bool enabled);
    // The window is gone: no more tracking it or dragging it.
    void forget(int window_id);

private:
    void settle(); // the mode once no drag is going on

    Mode m_mode = Mode::Hover;
    uint32_t m_buttons = 0;
    uint32_t m_frame_buttons = 0; // presses the frame took; their releases go nowhere
    int m_tracking = 0;
    int m_drag_window = 0;
    Point m_grab; // pointer minus the dragged window's origin
};

} // namespace spawn::ws
