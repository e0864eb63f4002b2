// Widgets that paint, end to end: the widget panel's pixels on the screen
// against its buttons' paint steps and the painter's cases, and its buttons
// (and one nested a level deeper) driven by real pointer input through the
// automation channel.

#include "ButtonFace.h"
#include "ButtonFaceModel.h"
#include "NestedButtonLayout.h"
#include "SystemUnderTest.h"
#include "WidgetPanelLayout.h"
#include "automation/PngFile.h"
#include "winserver/Compositor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

using e2e::SystemUnderTest;
using namespace WidgetPanelLayout;
namespace nested = NestedButtonLayout;

namespace {

constexpr int window_id = 1;

// The system font's glyph rows, read from the file the system loads.
std::vector<uint8_t> system_font()
{
    std::ifstream file(SPAWN_ROOT_PATH "/res/fonts/NelvaRegular8x10.font", std::ios::binary);
    return { std::istreambuf_iterator<char>(file), {} };
}

uint32_t glyph_row(const std::vector<uint8_t>& font, unsigned char c, int row)
{
    uint32_t word;
    std::memcpy(&word, font.data() + 78 + (c * 10 + row) * 4, 4);
    return word;
}

// The window's content as the widgets' paint steps say it must be.
std::vector<uint32_t> expected_content(const std::array<bool, 3>& pressed)
{
    std::vector<uint32_t> pixels(window_width * window_height, main_background);
    auto at = [&](int x, int y) -> uint32_t& { return pixels[y * window_width + x]; };

    for (int n = 0; n < 3; ++n) {
        std::vector<uint32_t> face(button_size * button_size);
        for (int y = 0; y < button_size; ++y)
            for (int x = 0; x < button_size; ++x)
                face[y * button_size + x] = at(button_x[n] + x, button_y + y);
        std::vector<uint32_t> icon(icon_size * icon_size);
        for (int y = 0; y < icon_size; ++y)
            for (int x = 0; x < icon_size; ++x)
                icon[y * icon_size + x] = icon_pixel(n, x, y);
        ButtonFaceModel::Face(face.data(), button_size, button_size)
            .draw(pressed[n], icon.data(), icon_size, icon_size);
        for (int y = 0; y < button_size; ++y)
            for (int x = 0; x < button_size; ++x)
                at(button_x[n] + x, button_y + y) = face[y * button_size + x];
    }

    // The painting widget, in its own coordinates.
    auto canvas = [&](int x, int y) -> uint32_t& { return at(canvas_x + x, canvas_y + y); };
    for (int y = 0; y < canvas_height; ++y)
        for (int x = 0; x < canvas_width; ++x)
            canvas(x, y) = canvas_background;
    const uint32_t gradient[] = { 0x000000, 0x3F3F3F, 0x7F7F7F, 0xBFBFBF };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            canvas(x, y) = gradient[x];
    for (int x = 1; x <= 3; ++x) // rough outline of (0, 10, 5, 4): no corners
        canvas(x, 10) = canvas(x, 13) = 0xFFFF00;
    canvas(0, 11) = canvas(0, 12) = canvas(4, 11) = canvas(4, 12) = 0xFFFF00;
    for (int y = 10; y <= 14; ++y)
        canvas(10, y) = 0x00FF00;
    canvas(21, 10) = 0x8899AA; // white at alpha 128 over 0x123456
    canvas(22, 10) = 0x00FF00;
    auto font = system_font();
    EXPECT_EQ(font.size(), 10318u);
    for (int i = 0; canvas_text[i]; ++i)
        for (int row = 0; row < 10; ++row)
            for (int bit = 0; bit < 8; ++bit)
                if (glyph_row(font, canvas_text[i], row) & (1u << bit))
                    canvas(text_x + i * 8 + bit, text_y + row) = 0xFFFFFF;
    return pixels;
}

// Pixels of the window's content that differ from what they must be.
int wrong_pixels(
    SystemUnderTest& system, const std::array<bool, 3>& pressed, const std::string& name)
{
    std::string shot = system.temporary_path(name + ".png");
    system.execute("screenshot", { { "path", shot }, { "window", window_id } });
    auto content = spawn::automation::read_png(shot);
    EXPECT_TRUE(content);
    if (!content)
        return -1;
    EXPECT_EQ(content->width, window_width);
    EXPECT_EQ(content->height, window_height);
    auto expected = expected_content(pressed);
    int wrong = 0;
    for (int y = 0; y < window_height; ++y)
        for (int x = 0; x < window_width; ++x)
            if ((content->at(x, y) & 0xFFFFFF) != (expected[y * window_width + x] & 0xFFFFFF)
                && wrong++ == 0)
                ADD_FAILURE() << name << ": first wrong pixel at (" << x << ", " << y << "): 0x"
                              << std::hex << content->at(x, y) << " instead of 0x"
                              << expected[y * window_width + x];
    return wrong;
}

int screen_x(int n)
{
    return window_x + button_x[n] + 25;
}
constexpr int screen_y = window_y + button_y + 25;

} // namespace

TEST(WidgetPanelEndToEnd, PaintsFacesIconsAndPainterCasesPixelForPixel)
{
    SystemUnderTest system({ "/tests/widget_panel" });
    system.wait_idle();
    EXPECT_EQ(wrong_pixels(system, { false, false, false }, "raised"), 0);

    // The same pixels at the window's place on the real screen.
    std::string shot = system.temporary_path("screen.png");
    system.execute("screenshot", { { "path", shot }, { "pointer", false } });
    auto screen = spawn::automation::read_png(shot);
    ASSERT_TRUE(screen);
    auto expected = expected_content({ false, false, false });
    int wrong = 0;
    for (int y = 0; y < window_height; ++y)
        for (int x = 0; x < window_width; ++x)
            wrong += (screen->at(window_x + x, window_y + y) & 0xFFFFFF)
                != (expected[y * window_width + x] & 0xFFFFFF);
    EXPECT_EQ(wrong, 0);
}

TEST(WidgetPanelEndToEnd, ButtonShowsPressedWhileHeldAndClicksOnRelease)
{
    SystemUnderTest system({ "/tests/widget_panel" });
    system.wait_idle();
    system.new_output_lines("panel clicked");

    system.execute("pointer-press", { { "button", 1 }, { "x", screen_x(1) }, { "y", screen_y } });
    system.wait_idle();
    EXPECT_EQ(wrong_pixels(system, { false, true, false }, "held"), 0);
    EXPECT_TRUE(system.new_output_lines("panel clicked").empty());

    // Outside the window the tracking button still hears the pointer.
    system.move(600, 400);
    system.wait_idle();
    EXPECT_EQ(wrong_pixels(system, { false, false, false }, "held-outside"), 0);
    system.move(screen_x(1) + 10, screen_y - 10);
    system.wait_idle();
    EXPECT_EQ(wrong_pixels(system, { false, true, false }, "back-inside"), 0);

    system.execute("pointer-release", { { "button", 1 } });
    system.wait_idle();
    EXPECT_EQ(
        system.new_output_lines("panel clicked"), std::vector<std::string> { "panel clicked 1" });
    EXPECT_EQ(wrong_pixels(system, { false, false, false }, "released"), 0);
}

TEST(WidgetPanelEndToEnd, OnlyALeftPressAndReleaseOverTheButtonClicks)
{
    SystemUnderTest system({ "/tests/widget_panel" });
    system.wait_idle();
    system.new_output_lines("panel clicked");

    struct Gesture {
        const char* name;
        int press_button;
        bool leave_before_release;
        std::vector<std::string> lines;
    } gestures[] = {
        { "left click on button 0", 1, false, { "panel clicked 0" } },
        { "left press, leave, release", 1, true, {} },
        { "right click", 2, false, {} },
        { "middle click", 4, false, {} },
        { "left click on button 2", 1, false, { "panel clicked 2" } },
    };
    for (auto& g : gestures) {
        SCOPED_TRACE(g.name);
        int n = g.lines.empty() ? 0 : g.lines[0].back() - '0';
        system.execute("pointer-press",
            { { "button", g.press_button }, { "x", screen_x(n) }, { "y", screen_y } });
        // Tracking starts when the program has seen the press; a hand is
        // never faster than that, the automation channel is.
        system.wait_idle();
        if (g.leave_before_release)
            system.move(screen_x(n) + 100, screen_y + 100);
        system.execute("pointer-release", { { "button", g.press_button } });
        system.wait_idle();
        EXPECT_EQ(system.new_output_lines("panel clicked"), g.lines);
        EXPECT_EQ(wrong_pixels(system, { false, false, false }, "after"), 0);
    }
}

namespace {

// The nested button's place in its window: the frame's place plus its own.
constexpr int nested_left = nested::frame_x + nested::button_x;
constexpr int nested_top = nested::frame_y + nested::button_y;

// Pixels of the nested button's window on the screen as it is shown (not
// composed afresh for the picture) that differ from the background with the
// button's face at its place. Those under the pointer at `pointer` are not
// compared.
int nested_window_wrong_on_screen(
    SystemUnderTest& system, spawn::ws::Point pointer, bool pressed, const std::string& name)
{
    std::string shot = system.temporary_path(name + ".png");
    system.execute("screenshot", { { "path", shot }, { "pointer", true } });
    auto screen = spawn::automation::read_png(shot);
    EXPECT_TRUE(screen);
    if (!screen)
        return -1;
    const int size = nested::button_size;
    spawn::ws::Image expected(nested::window_width, nested::window_height, nested::background);
    for (int y = 0; y < nested::frame_height; ++y)
        for (int x = 0; x < nested::frame_width; ++x)
            expected.row(nested::frame_y + y)[nested::frame_x + x] = nested::frame_background;
    auto face = e2e::expected_button_face(size, size, pressed, nullptr, nested::frame_background);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            expected.row(nested_top + y)[nested_left + x] = face.at(x, y);
    auto hidden = spawn::ws::Compositor::pointer_rect(pointer);
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            if (hidden.contains(nested::window_x + x, nested::window_y + y))
                expected.row(y)[x] = screen->at(nested::window_x + x, nested::window_y + y);
    std::string first;
    int wrong = e2e::count_different_pixels(
        *screen, nested::window_x, nested::window_y, expected, &first);
    if (wrong)
        ADD_FAILURE() << name << ": " << wrong << " pixels wrong, first " << first;
    return wrong;
}

} // namespace

// The button's repaint is asked for in window coordinates, where the painter
// draws it: the whole pressed face reaches the screen, not only the part that
// overlaps the button's own rect taken as if it were the window's, and the
// frame's fill under a partial repaint lands at the frame's place. The window
// is active and the pointer in place (near the button's corner, hiding little
// of it) before the press, so that nothing but the button's repaints bring
// its window's pixels to the screen.
TEST(WidgetPanelEndToEnd, ANestedButtonsPressedFaceReachesTheScreen)
{
    SystemUnderTest system({ "/tests/nested_button" });
    system.wait_idle();
    spawn::ws::Point aside { nested::window_x + 250, nested::window_y + 30 };
    system.click(aside.x, aside.y);
    system.wait_idle();
    EXPECT_EQ(nested_window_wrong_on_screen(system, aside, false, "raised"), 0);

    int corner = nested::button_size - 3;
    spawn::ws::Point on_button { nested::window_x + nested_left + corner,
        nested::window_y + nested_top + corner };
    system.move(on_button.x, on_button.y);
    system.wait_idle();
    system.execute("pointer-press", { { "button", 1 } });
    system.wait_idle();
    EXPECT_EQ(nested_window_wrong_on_screen(system, on_button, true, "held"), 0);

    system.execute("pointer-release", { { "button", 1 } });
    system.wait_idle();
    EXPECT_EQ(
        system.new_output_lines("nested clicked"), std::vector<std::string> { "nested clicked" });
    EXPECT_EQ(nested_window_wrong_on_screen(system, on_button, false, "released"), 0);
}
