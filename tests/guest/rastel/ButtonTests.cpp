// The push button in a real window: its faces against the reference of its
// paint steps, pixel for pixel, and its state machine fed events directly
// (the end-to-end tests drive the same through real input).

#include "../../e2e/ButtonFaceModel.h"
#include "WindowCanvas.h"
#include <GuestTest.h>
#include <Rastel/GraphicsBitmap.h>
#include <gui/GButton.h>
#include <gui/GEvent.h>

namespace {

constexpr uint32_t B = WindowCanvas::background;
// With the button away from the window's origin, a paint that confused button and window
// coordinates would land in the wrong place.
constexpr int button_x = 20, button_y = 10;

// An icon with transparent, half and opaque pixels: a frame of opaque
// green, a half-transparent red inside, clear corners.
uint32_t s_icon_pixels[33 * 33];
// Fills the shared array and wraps it without copying, so a later call changes the pixels of an
// earlier icon too. Rows are packed at `size` pixels, and 33 is the largest size the array can
// hold.
RetainPtr<GraphicsBitmap> make_icon(int size)
{
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The 2 x 2 corners also satisfy the frame condition, so they have to be tested first.
            bool corner = (x < 2 || x >= size - 2) && (y < 2 || y >= size - 2);
            bool frame = x < 4 || y < 4 || x >= size - 4 || y >= size - 4;
            // Corner pixels are white with alpha 0, so they would show up if alpha were ignored.
            // Inside, the green channel grows by 7 per column: x = 4 gives 0x80FF1C00, and the
            // largest inner x, 28, gives 196, which still fits in a byte.
            s_icon_pixels[y * size + x] = corner ? 0x00FFFFFF
                : frame                          ? 0xFF00C000
                                                 : 0x80FF0000u | uint32_t(x * 7) << 8;
        }
    }
    return GraphicsBitmap::create_wrapper({ size, size }, s_icon_pixels);
}

// Hands the event straight to the button without an event loop, so the pixels can be compared as
// soon as this returns.
void paint(GButton& button)
{
    GPaintEvent event(button.relative_rect());
    button.event(event);
}

// x and y are relative to the button, so 5, 5 is inside it wherever it sits in the window.
void send(GButton& button, GEvent::Type type, int x, int y, GMouseButton which)
{
    GMouseEvent event(type, { x, y }, 0, which);
    button.event(event);
}

struct FaceCase {
    const char* name;
    int size;
    bool pressed;
    // 0 means that the button has no icon.
    int icon_size;
    int icon_at; // where the icon's top-left pixel must land, in the button
};

} // namespace

TEST(button_faces_match_their_paint_steps_pixel_for_pixel)
{
    // The icon is centred: (50 - 32) / 2 = 9 and (51 - 33) / 2 = 9. Pressing moves it one pixel
    // right and down, to 10.
    const FaceCase cases[] = {
        { "50 x 50 raised, no icon", 50, false, 0, 0 },
        { "50 x 50 pressed, no icon", 50, true, 0, 0 },
        { "50 x 50 raised, 32 x 32 icon at (9, 9)", 50, false, 32, 9 },
        { "50 x 50 pressed, 32 x 32 icon at (10, 10)", 50, true, 32, 10 },
        { "51 x 51 raised, 33 x 33 icon at (9, 9)", 51, false, 33, 9 },
        { "17 x 17 raised", 17, false, 0, 0 },
    };
    WindowCanvas canvas(100, 80);
    for (auto& c : cases) {
        GuestTest::context("%s", c.name);
        canvas.clear();
        GButton button(&canvas.main());
        button.set_relative_rect({ button_x, button_y, c.size, c.size });
        RetainPtr<GraphicsBitmap> icon;
        if (c.icon_size)
            icon = make_icon(c.icon_size);
        // Passes on a second reference, so `icon` stays set for the checks further down.
        button.set_icon(icon.copy_ref());
        // The pressed face is reached through a mouse event, and the state is confirmed before
        // anything is painted.
        if (c.pressed)
            send(button, GEvent::MouseDown, 5, 5, GMouseButton::Left);
        ASSERT_EQ(button.is_being_pressed(), c.pressed);
        paint(button);

        // Sized for the largest case and refilled in each round, because the face leaves its
        // corner pixels untouched. Rows are packed at c.size, not at 51.
        static uint32_t expected[51 * 51];
        for (auto& pixel : expected)
            pixel = B;
        ButtonFaceModel::Face(expected, c.size, c.size)
            .draw(c.pressed, icon ? s_icon_pixels : nullptr, c.icon_size, c.icon_size);
        // Compares the whole canvas. Outside the button the background is expected, so painting
        // beyond the edges counts as a mismatch as well.
        EXPECT_EQ(canvas.mismatches([&](int x, int y) {
            if (!Rect(button_x, button_y, c.size, c.size).contains(x, y))
                return B;
            return expected[(y - button_y) * c.size + (x - button_x)];
        }),
            0);
        if (icon) {
            BackingStore store(canvas.window());
            // The frame's first opaque pixel is the icon's (2, 0).
            EXPECT_EQ(store.at(button_x + c.icon_at + 2, button_y + c.icon_at), 0xFF00C000u);
            // The pixel just above must not be frame green, which rules out an icon drawn one row
            // too high.
            EXPECT_NE(store.at(button_x + c.icon_at + 2, button_y + c.icon_at - 1), 0xFF00C000u);
        }
        // Ends the press, and with it the cursor tracking, before the button goes out of scope.
        if (c.pressed)
            send(button, GEvent::MouseUp, 5, 5, GMouseButton::Left);
    }
}

TEST(raised_face_has_its_lines_where_they_belong)
{
    WindowCanvas canvas(100, 80);
    GButton button(&canvas.main());
    button.set_relative_rect({ button_x, button_y, 50, 50 });
    paint(button);
    BackingStore store(canvas.window());
    // Translates button coordinates to window coordinates.
    auto at = [&](int x, int y) { return store.at(button_x + x, button_y + y); };
    EXPECT_EQ(at(0, 0), B); // corners left alone
    EXPECT_EQ(at(49, 49), B);
    EXPECT_EQ(at(1, 0), 0x000000u);
    EXPECT_EQ(at(1, 1), 0xFFFFFFu);
    EXPECT_EQ(at(2, 30), 0xFFFFFFu);
    // The shadow is two pixels thick, in columns 47 and 48 and, below, in rows 47 and 48.
    EXPECT_EQ(at(48, 30), 0x606060u);
    EXPECT_EQ(at(47, 30), 0x606060u);
    EXPECT_EQ(at(30, 48), 0x606060u);
    EXPECT_EQ(at(30, 47), 0x606060u);
    EXPECT_EQ(at(3, 3), 0xC0C0C0u); // the gradient starts at the face colour
    // The low byte is blue; near the right edge the gradient has to be brighter than the 0xC0 it
    // starts from.
    EXPECT_GT(at(46, 3) & 0xff, 0xC0u);
}

TEST(button_clicks_once_per_press_and_release_over_it)
{
    struct Step {
        GEvent::Type type;
        int x, y;
        GMouseButton button;
    };
    constexpr auto Down = GEvent::MouseDown, Up = GEvent::MouseUp, Move = GEvent::MouseMove;
    constexpr auto L = GMouseButton::Left, R = GMouseButton::Right;
    // steps has room for five entries and step_count says how many are sent. Leaving and
    // re-entering while pressed each ask for a repaint, so "down, out, in, up" counts three before
    // its last step but gives one click. A release outside gives none.
    struct Case {
        const char* name;
        Step steps[5];
        int step_count;
        int clicks;
        int repaints; // requests before the last step
    } cases[] = {
        { "down, up", { { Down, 5, 5, L }, { Up, 5, 5, L } }, 2, 1, 1 },
        { "down, out, in, up",
            { { Down, 5, 5, L }, { Move, 70, 5, L }, { Move, 6, 6, L }, { Up, 6, 6, L } }, 4, 1,
            3 },
        { "down, out, up", { { Down, 5, 5, L }, { Move, -1, 5, L }, { Up, -1, 5, L } }, 3, 0, 2 },
        { "right down, up", { { Down, 5, 5, R }, { Up, 5, 5, R } }, 2, 0, 0 },
        { "release delivered twice", { { Down, 5, 5, L }, { Up, 5, 5, L }, { Up, 5, 5, L } }, 3, 1,
            2 },
        { "move while idle", { { Move, 5, 5, L }, { Move, 70, 5, L } }, 2, 0, 0 },
        { "move inside while pressed",
            { { Down, 5, 5, L }, { Move, 49, 49, L }, { Up, 49, 49, L } }, 3, 1, 1 },
    };
    WindowCanvas canvas(100, 80);
    for (auto& c : cases) {
        GuestTest::context("%s", c.name);
        GButton button(&canvas.main());
        button.set_relative_rect({ button_x, button_y, 50, 50 });
        // Gets the first paint out of the way before requests are counted.
        paint(button);
        int clicks = 0;
        button.on_click = [&](GButton& clicked) {
            EXPECT_EQ(&clicked, &button);
            ++clicks;
        };
        int repaints = 0;
        for (int i = 0; i < c.step_count; ++i) {
            send(button, c.steps[i].type, c.steps[i].x, c.steps[i].y, c.steps[i].button);
            // Paints at once, so the next request is counted separately. The last step is left
            // out: "down, up" gives 1, for the press alone, while a second release brings the
            // first one into the count and gives 2.
            if (i < c.step_count - 1 && button.has_pending_paint()) {
                ++repaints;
                paint(button);
            }
        }
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(repaints, c.repaints);
        // Whatever the sequence, even with a release outside, the button must end up raised and
        // the window must have no tracking widget.
        EXPECT_FALSE(button.is_being_pressed());
        EXPECT_FALSE(button.is_tracking_cursor());
        EXPECT_TRUE(canvas.window().global_cursor_tracking_widget() == nullptr);
    }
}

TEST(press_turns_tracking_on_and_release_off)
{
    WindowCanvas canvas(100, 80);
    GButton button(&canvas.main());
    button.set_relative_rect({ button_x, button_y, 50, 50 });
    EXPECT_STREQ(button.class_name(), "GButton");
    EXPECT_FALSE(button.fill_with_background_color());
    EXPECT_FALSE(button.accepts_focus());
    EXPECT_TRUE(button.caption().is_null());
    EXPECT_TRUE(button.icon() == nullptr);

    send(button, GEvent::MouseDown, 1, 1, GMouseButton::Left);
    EXPECT_TRUE(button.is_being_pressed());
    EXPECT_TRUE(canvas.window().global_cursor_tracking_widget() == &button);
    // x = 50 is the first column outside a button 50 wide. The button shows as raised there but
    // keeps tracking, so that it still hears of a return or a release.
    send(button, GEvent::MouseMove, 50, 1, GMouseButton::None);
    EXPECT_FALSE(button.is_being_pressed());
    EXPECT_TRUE(button.is_tracking_cursor());
    // A release outside the button has to end the tracking too.
    send(button, GEvent::MouseUp, 50, 1, GMouseButton::Left);
    EXPECT_TRUE(canvas.window().global_cursor_tracking_widget() == nullptr);
}
