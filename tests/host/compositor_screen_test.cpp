// What the screen shows: pixel checks at known places.

#include "winserver/Compositor.h"
#include "winserver_test_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

using namespace spawn::ws;
using namespace spawn::ws::test;

namespace {

// Windows are given colours with a zero top byte, while the screen holds them with alpha 0xFF, so
// expected values are or-ed with this.
constexpr uint32_t kOpaque = 0xFF000000;

// Writes into a window's store as a guest would, through its own mapping.
class GuestPixels {
public:
    // The grant has to be fetched first, since it supplies the descriptor and the size for the
    // mapping. EXPECT is used because the fatal ASSERT forms return from the function and cannot
    // be used in a constructor.
    GuestPixels(WindowServer& server, int pid, int window)
    {
        EXPECT_EQ(server.get_backing_store(pid, window, m_grant), 0);
        // MAP_SHARED is essential: with a private mapping the writes would go to a copy and the
        // server would never see them.
        void* map
            = mmap(nullptr, m_grant.size_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_grant.fd, 0);
        EXPECT_NE(map, MAP_FAILED);
        m_pixels = static_cast<uint32_t*>(map);
    }
    ~GuestPixels() { munmap(m_pixels, m_grant.size_bytes); }
    // Takes content coordinates, with (0, 0) as the window's first content pixel. Nothing is
    // clipped, so r must lie inside the store. Writing here shows nothing until paint_finished is
    // called.
    void fill(const Rect& r, uint32_t color)
    {
        for (int y = r.y; y < r.bottom(); ++y)
            for (int x = r.x; x < r.right(); ++x)
                m_pixels[y * m_grant.width + x] = color;
    }

private:
    BackingStoreGrant m_grant;
    uint32_t* m_pixels = nullptr;
};

// Adds the three colour channels and ignores alpha, giving 0 for black up to 765 for white. It is
// only meant for comparing lighter with darker.
uint32_t brightness(uint32_t c)
{
    return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
}

} // namespace

TEST(CompositorScreen, EmptyScreenIsTheDesktopEverywhereButThePointer)
{
    WindowServer server(320, 200);
    // Passing false leaves the pointer out, so the whole screen can be compared without an
    // exception around the cursor.
    Image plain = server.render_screen(false);
    Compositor reference(320, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            ASSERT_EQ(plain.at(x, y), reference.background_at(x, y)) << x << "," << y;
    EXPECT_NE(brightness(plain.at(0, 0)), brightness(plain.at(0, 199)))
        << "the desktop is a gradient, not one flat colour";
    Point p = server.cursor();
    EXPECT_NE(server.screen().at(p.x, p.y), plain.at(p.x, p.y)) << "the pointer is drawn on top";
}

TEST(CompositorScreen, ContentIsShownOpaqueEvenWithAlphaZero)
{
    WindowServer server(320, 200);
    Rect r { 40, 40, 100, 80 };
    int id = server.create_window(1, params(r, "Opaque", 0x00C0FFEE));
    EXPECT_EQ(server.screen().at(50, 50), kOpaque | 0xC0FFEE) << "window colour before any paint";
    GuestPixels guest(server, 1, id);
    // Fills the whole store although only the left half is reported as painted below; the right
    // half then shows whether unreported pixels leak onto the screen.
    guest.fill({ 0, 0, 100, 80 }, 0x00336699);
    EXPECT_EQ(server.screen().at(50, 50), kOpaque | 0xC0FFEE)
        << "nothing shows before paint finished";
    // Covers columns 0 to 49, so the checks below take the last painted pixel, (49, 79), and the
    // first unpainted column, 50.
    GUI_Rect painted { 0, 0, 50, 80 };
    ASSERT_EQ(server.paint_finished(1, id, painted), 0);
    EXPECT_EQ(server.screen().at(40 + 10, 40 + 10), kOpaque | 0x336699);
    EXPECT_EQ(server.screen().at(40 + 49, 40 + 79), kOpaque | 0x336699);
    EXPECT_EQ(server.screen().at(40 + 50, 40 + 10), kOpaque | 0xC0FFEE)
        << "only the painted rect is brought to the screen";
}

TEST(CompositorScreen, FrameSitsOutsideTheContentRect)
{
    WindowServer server(400, 300);
    Rect r { 60, 60, 120, 80 };
    // The empty title keeps text from covering the title bar pixels that are probed.
    server.create_window(1, params(r, "", 0x00FFFFFF));
    const Image& s = server.screen();
    const FrameLook& look = FrameLook::active();
    struct Case {
        const char* part;
        Point at;
        uint32_t color;
    };
    // The content spans x 60 to 179 and y 60 to 139. The frame adds 3 pixels left, right and below
    // and 22 rows above, so its corners are (57, 38) and (182, 142). Offsets on the far sides look
    // one smaller because right() and bottom() are already the first pixel outside. Going up from
    // the content come the separator, 20 title bar rows and the outline.
    for (const auto& c : std::vector<Case> {
             { "content corner", { r.x, r.y }, kOpaque | 0xFFFFFF },
             { "content far corner", { r.right() - 1, r.bottom() - 1 }, kOpaque | 0xFFFFFF },
             { "outline top left", { r.x - 3, r.y - 22 }, look.outline },
             { "outline bottom right", { r.right() + 2, r.bottom() + 2 }, look.outline },
             { "left side", { r.x - 1, r.y + 40 }, look.side },
             { "right side", { r.right(), r.y + 40 }, look.side },
             { "bottom", { r.x + 60, r.bottom() + 1 }, look.side },
             { "separator", { r.x + 60, r.y - 1 }, look.separator },
             { "title bar top", { r.x + 60, r.y - 21 }, look.title_top },
             { "title bar bottom", { r.x + 60, r.y - 2 }, look.title_bottom },
             { "close box border", { r.right() - 15, r.y - 18 }, look.close_border },
             { "close box fill", { r.right() - 14, r.y - 17 }, look.close_fill },
         })
        EXPECT_EQ(s.at(c.at.x, c.at.y), c.color) << c.part;
    // The frame ends at right() + 2, so + 4 is on the desktop close by and + 20 is farther out.
    // Both are on the same row, so the gradient's change from top to bottom cannot explain the
    // difference.
    EXPECT_LT(brightness(s.at(r.right() + 4, r.y + 40)),
        brightness(server.render_screen(false).at(r.right() + 20, r.y + 40)))
        << "a shadow darkens the desktop right of the frame";
}

TEST(CompositorScreen, InactiveWindowsLookDifferent)
{
    WindowServer server(400, 300);
    Rect r { 20, 40, 100, 50 };
    server.create_window(1, params(r));
    // Creating the second window takes the active look away from the first.
    server.create_window(2, params({ 200, 40, 100, 50 }));
    const Image& s = server.screen();
    EXPECT_EQ(s.at(r.x - 3, r.y - 22), FrameLook::inactive().outline);
    EXPECT_EQ(s.at(r.x + 50, r.y - 21), FrameLook::inactive().title_top);
    // If both looks had the same title colour, the checks around this one could not tell them
    // apart.
    EXPECT_NE(FrameLook::inactive().title_top, FrameLook::active().title_top);
    EXPECT_EQ(s.at(200 + 50, 40 - 21), FrameLook::active().title_top);
}

TEST(CompositorScreen, StackingDecidesTheOverlap)
{
    WindowServer server(400, 300);
    int a = server.create_window(1, params({ 50, 50, 100, 100 }, "A", 0x00AA0000));
    int b = server.create_window(2, params({ 100, 100, 100, 100 }, "B", 0x0000BB00));
    // Lies in both contents: A covers 50 to 149 and B 100 to 199 in both directions.
    Point overlap { 120, 120 };
    EXPECT_EQ(server.screen().at(overlap.x, overlap.y), kOpaque | 0x00BB00)
        << "B, made last, on top";
    // (60, 60) is in A and clear of B, whose frame starts at x 97, so the press can only reach A.
    click(server, { 60, 60 });
    EXPECT_EQ(server.screen().at(overlap.x, overlap.y), kOpaque | 0xAA0000)
        << "A raised by a press";
    ASSERT_EQ(server.destroy_window(1, a), 0);
    EXPECT_EQ(server.screen().at(overlap.x, overlap.y), kOpaque | 0x00BB00);
    // Rendered without the pointer, because the click was made at this very place.
    EXPECT_EQ(server.render_screen(false).at(60, 60), Compositor(400, 300).background_at(60, 60))
        << "the desktop comes back where A was";
    (void)b;
}

TEST(CompositorScreen, TitleIsDrawnInTheSystemFont)
{
    auto font = SystemFont::load_file(SPAWN_SYSTEM_FONT_FILE);
    ASSERT_TRUE(font) << font.error().message();
    WindowServer server(400, 300);
    server.set_font(*font);
    Rect r { 60, 60, 200, 50 };
    server.create_window(1, params(r, "II"));
    Image s = server.render_screen(false);
    // Glyph cells start 4 pixels right of the content's left edge, 16 rows above it.
    int gx = r.x + 4, gy = r.y - 16;
    int inked = 0;
    for (int cell = 0; cell < 2; ++cell) {
        for (int row = 0; row < SystemFont::glyph_height; ++row) {
            for (int col = 0; col < SystemFont::glyph_width; ++col) {
                bool ink = font->pixel('I', col, row);
                uint32_t px = s.at(gx + cell * 8 + col, gy + row);
                // Works both ways: an inked pixel has to have the text colour, and a blank one in
                // the cell must not have it. Cells are 8 pixels apart, so the second letter starts
                // at gx + 8.
                EXPECT_EQ(px == FrameLook::active().title_text, ink)
                    << "cell " << cell << " col " << col << " row " << row;
                inked += ink;
            }
        }
    }
    // With a blank glyph the comparison above would pass without any text being drawn.
    EXPECT_GT(inked, 0);
    ASSERT_EQ(server.set_title(1, server.windows()[0].id, ""), 0);
    Image untitled = server.render_screen(false);
    for (int col = 0; col < 16; ++col)
        for (int row = 0; row < 10; ++row)
            EXPECT_NE(untitled.at(gx + col, gy + row), FrameLook::active().title_text);
}

TEST(CompositorScreen, PointerFollowsTheCursorAndLeavesNoTrail)
{
    WindowServer server(320, 200);
    // Taken without the pointer, so it serves as the reference both for where the pointer is and
    // for where it has been.
    Image plain = server.render_screen(false);
    server.mouse_move(10, 10);
    EXPECT_NE(server.screen().at(10, 10), plain.at(10, 10));
    server.mouse_move(200, 150);
    EXPECT_EQ(server.screen().at(10, 10), plain.at(10, 10));
    // A second pixel, right of and below the old position, so that restoring only the cursor's own
    // pixel is not enough.
    EXPECT_EQ(server.screen().at(12, 14), plain.at(12, 14));
    EXPECT_NE(server.screen().at(200, 150), plain.at(200, 150));
}

TEST(CompositorScreen, WindowsPartlyOffScreenAreClipped)
{
    WindowServer server(200, 100);
    // The content would reach x 269 and y 139, so the last pixel of the screen, (199, 99), is
    // still inside it.
    int id = server.create_window(1, params({ 150, 60, 120, 80 }, "Edge", 0x00123456));
    ASSERT_GT(id, 0);
    EXPECT_EQ(server.screen().at(199, 99), kOpaque | 0x123456);
    EXPECT_EQ(server.screen().at(150, 60), kOpaque | 0x123456);
    // Now the content covers x -50 to 29 and y -30 to 49. Screen pixel (0, 0) is content pixel
    // (50, 30), and the old place has to return to the desktop.
    ASSERT_EQ(server.set_rect(1, id, { -50, -30, 80, 80 }), 0);
    EXPECT_EQ(server.screen().at(0, 0), kOpaque | 0x123456);
    EXPECT_EQ(server.screen().at(150, 60), Compositor(200, 100).background_at(150, 60));
}

TEST(CompositorScreen, ScreenChangedHookFollowsEveryVisibleChange)
{
    WindowServer server(320, 200);
    int changes = 0;
    WindowServerHooks hooks;
    hooks.screen_changed = [&] { ++changes; };
    server.set_hooks(hooks);
    int id = server.create_window(1, params({ 20, 40, 50, 50 }));
    // Counts are compared with earlier ones, not with exact numbers, so one call may report more
    // than one change.
    int after_create = changes;
    EXPECT_GT(after_create, 0);
    GUI_Rect r { 0, 0, 10, 10 };
    server.paint_finished(1, id, r);
    EXPECT_GT(changes, after_create);
    int before_invalidate = changes;
    server.invalidate(1, id, nullptr);
    EXPECT_EQ(changes, before_invalidate) << "an invalidation alone shows nothing new";
}

TEST(CompositorScreen, WhatWasComposedIsTakenOnceWhoeverComposedIt)
{
    WindowServer server(320, 200);
    int id = server.create_window(1, params({ 20, 40, 50, 50 }));
    server.compose();
    // Clears what the first screen and the new window left behind, so that the later results hold
    // only the painted rects.
    server.take_composed();
    EXPECT_TRUE(server.take_composed().is_empty()) << "taken twice";

    // The end of the turn composes it...
    GUI_Rect r { 0, 0, 10, 10 };
    server.paint_finished(1, id, r);
    server.compose();
    auto taken = server.take_composed();
    // Has to be fatal, as the next check dereferences begin().
    ASSERT_EQ(taken.size(), 1u);
    // ...only the finished rect, in screen coordinates: a front end sends no more.
    EXPECT_EQ(*taken.begin(), (Rect { 20, 40, 10, 10 }));

    // ...or a screenshot in between did: the rect is still owed to the display.
    GUI_Rect other { 5, 5, 3, 4 };
    server.paint_finished(1, id, other);
    (void)server.screen();
    // compose() returning false means only that nothing is pending. What the screenshot composed
    // is still recorded and comes out of take_composed below.
    EXPECT_FALSE(server.compose()) << "already composed";
    taken = server.take_composed();
    ASSERT_EQ(taken.size(), 1u);
    // The painted rect is relative to the content at (20, 40), so (5, 5) becomes (25, 45) on the
    // screen and the size stays the same.
    EXPECT_EQ(*taken.begin(), (Rect { 25, 45, 3, 4 }));
}
