// A button inside a frame inside the main widget (see NestedButtonLayout.h),
// on the real toolkit. Prints "nested clicked" to stdout on each click; ends
// with status 0 when the window is closed.

#include "../NestedButtonLayout.h"
#include <gui/GButton.h>
#include <gui/GEventLoop.h>
#include <gui/GWindow.h>
#include <stdio.h>

using namespace NestedButtonLayout;

int main(int, char**)
{
    GEventLoop loop;
    GWindow window;
    window.set_title("Nested button");
    window.set_rect({ window_x, window_y, window_width, window_height });
    auto* main_widget = new GWidget(nullptr);
    window.set_main_widget(main_widget);
    auto* frame = new GWidget(main_widget);
    frame->set_relative_rect({ frame_x, frame_y, frame_width, frame_height });
    frame->set_background_color(Color(0x40, 0x50, 0x60));
    auto* button = new GButton(frame);
    button->set_relative_rect({ button_x, button_y, button_size, button_size });
    button->on_click = [](GButton&) {
        printf("nested clicked\n");
        fflush(stdout);
    };
    window.set_exit_loop_on_close(true);
    window.show();
    return loop.exec();
}
