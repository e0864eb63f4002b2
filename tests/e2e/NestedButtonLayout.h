#pragma once

// A button one level below the main widget's children, shared by the guest
// program that shows it and the host test that checks the screen: a 300 x 60
// window at (50, 50), a frame far enough in that the button's rect in the
// frame and its rect in the window do not meet, filled with its own colour,
// and a 50 x 50 button inside it.

#include <stdint.h>

namespace NestedButtonLayout {

constexpr int window_x = 50, window_y = 50, window_width = 300, window_height = 60;
constexpr int frame_x = 100, frame_y = 4, frame_width = 120, frame_height = 54;
constexpr int button_x = 10, button_y = 1, button_size = 50; // in the frame
constexpr uint32_t background = 0xC0C0C0;
constexpr uint32_t frame_background = 0x405060;

} // namespace NestedButtonLayout
