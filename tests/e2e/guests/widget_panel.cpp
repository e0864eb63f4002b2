// The widget panel for the end-to-end tests (see WidgetPanelLayout.h): a
// window with three icon buttons and a painting widget, on the real toolkit.
// Prints "panel clicked <n>" to stdout, one line per write, on each click;
// ends with status 0 when the window is closed.

#include "../WidgetPanelLayout.h"
#include <Rastel/GraphicsBitmap.h>
#include <Rastel/Painter.h>
#include <gui/GButton.h>
#include <gui/GEventLoop.h>
#include <gui/GWindow.h>
#include <stdio.h>

using namespace WidgetPanelLayout;

namespace {

uint32_t s_icons[3][icon_size * icon_size];

class PaintingWidget final : public GWidget {
public:
    explicit PaintingWidget(GWidget* parent)
        : GWidget(parent)
    {
        set_fill_with_background_color(false);
    }

    void paint_event(GPaintEvent&) override
    {
        static uint32_t alpha_pixels[3] = { 0x00FF0000, 0x80FFFFFF, 0xFF00FF00 };
        Painter painter(*this);
        painter.fill_rect({ 0, 0, width(), height() }, canvas_background);
        painter.fill_rect_with_gradient({ 0, 0, 4, 3 }, Color::Black, Color::White);
        painter.draw_rect({ 0, 10, 5, 4 }, Color::Yellow, true);
        painter.draw_line({ 10, 10 }, { 10, 14 }, Color::Green);
        auto source = GraphicsBitmap::create_wrapper({ 3, 1 }, alpha_pixels);
        painter.blit_with_alpha({ 20, 10 }, *source, source->rect());
        painter.draw_text({ 0, 0, width(), height() }, canvas_text,
            Painter::TextAlignment::CenterRight, Color::White);
    }
};

} // namespace

int main(int, char**)
{
    GEventLoop loop;
    GWindow window;
    window.set_title("Widget panel");
    window.set_rect({ window_x, window_y, window_width, window_height });
    auto* main_widget = new GWidget(nullptr);
    window.set_main_widget(main_widget);

    for (int n = 0; n < 3; ++n) {
        for (int y = 0; y < icon_size; ++y)
            for (int x = 0; x < icon_size; ++x)
                s_icons[n][y * icon_size + x] = icon_pixel(n, x, y);
        auto* button = new GButton(main_widget);
        button->set_relative_rect({ button_x[n], button_y, button_size, button_size });
        button->set_icon(GraphicsBitmap::create_wrapper({ icon_size, icon_size }, s_icons[n]));
        button->on_click = [n](GButton&) {
            printf("panel clicked %d\n", n);
            fflush(stdout);
        };
    }
    auto* canvas = new PaintingWidget(main_widget);
    canvas->set_relative_rect({ canvas_x, canvas_y, canvas_width, canvas_height });

    window.set_exit_loop_on_close(true);
    window.show();
    return loop.exec();
}
