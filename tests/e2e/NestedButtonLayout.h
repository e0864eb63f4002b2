#pragma once

// A button one level below the main widget's children, shared by the guest
// program that shows it and the host test that checks the screen: a 300 x 60
// window at (50, 50), a frame a few pixels in that only groups (it paints
// nothing: around the button the main widget's background shows) and a
// 50 x 50 button inside it. The frame lies close enough to the window's
// origin that the paint rect it hands down unchanged still meets the button.

#include <stdint.h>

namespace NestedButtonLayout {

constexpr int window_x = 50, window_y = 50, window_width = 300, window_height = 60;
constexpr int frame_x = 20, frame_y = 4, frame_width = 120, frame_height = 54;
constexpr int button_x = 10, button_y = 1, button_size = 50; // in the frame
constexpr uint32_t background = 0xC0C0C0;

} // namespace NestedButtonLayout
