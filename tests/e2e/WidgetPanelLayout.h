#pragma once

// The widget panel of the end-to-end tests, shared by the guest program that
// shows it and the host test that checks the screen: a 300 x 60 window at
// (50, 50) with three 50 x 50 icon buttons and one widget whose paint
// handler draws a few of the painter's cases. Plain C++, fixed-width types.

#include <stdint.h>

namespace WidgetPanelLayout {

constexpr int window_x = 50, window_y = 50, window_width = 300, window_height = 60;
constexpr int button_size = 50, button_y = 5;
constexpr int button_x[3] = { 10, 70, 130 };
constexpr int icon_size = 32;
constexpr uint32_t main_background = 0xC0C0C0;

// The painting widget and what it draws, in its own coordinates.
constexpr int canvas_x = 200, canvas_y = 5, canvas_width = 90, canvas_height = 50;
constexpr uint32_t canvas_background = 0x00123456;
constexpr const char* canvas_text = "Ok";
// Right-aligned text sits at rect.right - width: (90 - 1 - 16, 25 - 5).
constexpr int text_x = canvas_width - 1 - 16, text_y = 20;

// Button n's icon: clear corners, an opaque frame in the button's own colour,
// a half-transparent inside.
inline uint32_t icon_pixel(int button, int x, int y)
{
    bool corner = (x < 3 || x >= icon_size - 3) && (y < 3 || y >= icon_size - 3);
    bool frame = x < 5 || y < 5 || x >= icon_size - 5 || y >= icon_size - 5;
    if (corner)
        return 0x00FFFFFF;
    if (frame)
        return 0xFF000000u | (button == 0 ? 0xC00000u : button == 1 ? 0x00A000u : 0x0000E0u);
    return 0x80000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8);
}

} // namespace WidgetPanelLayout
