// The painter's results read back from a real window's backing store: a
// 140 x 140 window, each case drawing for one widget and checking every
// pixel of the window.

#include "../tul/TestSupport.h"
#include "Fixtures.h"
#include "WindowCanvas.h"
#include <GuestTest.h>
#include <Rastel/Font.h>
#include <Rastel/Painter.h>

namespace {

// C differs from the background in each colour channel, and B ^ C is 0x00B9F9B9, equal to neither,
// so an Xor draw can't pass for a copy or for no draw at all.
constexpr uint32_t B = WindowCanvas::background;
constexpr uint32_t C = 0x00ABCDEF;

// Takes window coordinates. Left 10 and width 5 take in x from 10 to 14, and a width or height of
// 0 takes in nothing.
bool in(int x, int y, int left, int top, int width, int height)
{
    return Rect(left, top, width, height).contains(x, y);
}

// 'A' inks its leftmost column, 'B' its rightmost, 'C' and line feed the
// whole cell; everything else keeps the fixture's pattern.
RetainPtr<Font> test_font()
{
    // Static, so the bytes handed to load_from_memory stay valid after the return. Bit 0 of a row
    // is the leftmost pixel, which is why 0x01 inks the left column and 0x80 the right.
    static Fixtures::FontImage image("Blocks");
    image.set_glyph('A', 0x01);
    image.set_glyph('B', 0x80);
    image.set_glyph('C', 0xFF);
    image.set_glyph('\n', 0xFF);
    return Font::load_from_memory(image.bytes());
}

// Source pixels for the blits: (x, y) is opaque 0xFF00_YYXX.
uint32_t s_source_pixels[8 * 2];
// Each pixel names its own place in the source, so a blit that reads the wrong column or row gives
// a wrong value and not just a wrong shape: (3, 1) is 0xFF000103. The array outlives the bitmap,
// and a second call writes the same values again.
RetainPtr<GraphicsBitmap> opaque_source()
{
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            s_source_pixels[y * 8 + x] = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
    return GraphicsBitmap::create_wrapper({ 8, 2 }, s_source_pixels);
}

// The first pixel has alpha 0 but a red colour, so a blit that ignored alpha would leave visible
// red.
uint32_t s_alpha_pixels[3] = { 0x00FF0000, 0x80FFFFFF, 0xFF00FF00 };

// draw works in the widget's coordinates, expected in the window's: a fill at (1, 1) in a widget
// at (10, 20) is expected at (11, 21). Both are plain function pointers, so the lambdas can't
// capture anything.
struct Case {
    const char* name;
    Rect widget;
    void (*draw)(Painter&);
    uint32_t (*expected)(int x, int y);
};

// The widget sits at (10, 20), 50 x 50, unless a case says otherwise.
const Case s_cases[] = {
    { "fill_rect at the widget's origin", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.fill_rect({ 0, 0, 5, 5 }, C);
        },
        [](int x, int y) { return in(x, y, 10, 20, 5, 5) ? C : B; } },
    { "fill_rect cut at the widget's corner", { 10, 20, 50, 50 },
        [](Painter& p) {
            // The widget ends at x 59 and y 69 in the window. The fill starts at (55, 65), so 5 x
            // 5 of its 20 x 20 pixels are left.
            p.fill_rect({ 45, 45, 20, 20 }, C);
        },
        [](int x, int y) { return in(x, y, 55, 65, 5, 5) ? C : B; } },
    { "fill_rect of width 0 and outside the clip", { 10, 20, 50, 50 },
        [](Painter& p) {
            // One fill has no width, one ends at column -6 before the widget's left edge, and one
            // starts at column 50, just past the last column, 49.
            p.fill_rect({ 3, 3, 0, 5 }, C);
            p.fill_rect({ -10, -10, 5, 5 }, C);
            p.fill_rect({ 50, 0, 5, 5 }, C);
        },
        [](int, int) { return B; } },
    { "widget past the window's right edge", { 120, 0, 50, 50 },
        [](Painter& p) {
            // The window is 140 wide and the widget starts at 120, so 20 of its 50 columns exist.
            p.fill_rect({ 0, 0, 50, 50 }, C);
        },
        [](int x, int y) { return in(x, y, 120, 0, 20, 50) ? C : B; } },
    { "Xor fill once", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.set_draw_op(Painter::DrawOp::Xor);
            p.fill_rect({ 1, 1, 3, 3 }, C);
        },
        [](int x, int y) { return in(x, y, 11, 21, 3, 3) ? B ^ C : B; } },
    { "Xor fill twice restores", { 10, 20, 50, 50 },
        [](Painter& p) {
            // Both fill calls have to honour the draw op: (B ^ C) ^ C is B again. If just one of
            // them copied, the square would end as 0 or C.
            p.set_draw_op(Painter::DrawOp::Xor);
            p.fill_rect({ 1, 1, 3, 3 }, C);
            p.fill_rect_with_draw_op({ 1, 1, 3, 3 }, C);
        },
        [](int, int) { return B; } },
    { "draw_rect of 5 x 4: 14 pixels", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.draw_rect({ 0, 0, 5, 4 }, C);
        },
        [](int x, int y) {
            // The outer 5 x 4 less the inner 3 x 2 leaves 20 - 6 = 14 pixels.
            bool outline = in(x, y, 10, 20, 5, 4) && !in(x, y, 11, 21, 3, 2);
            return outline ? C : B;
        } },
    { "rough draw_rect of 5 x 4: 10 pixels", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.draw_rect({ 0, 0, 5, 4 }, C, true);
        },
        [](int x, int y) {
            bool outline = in(x, y, 10, 20, 5, 4) && !in(x, y, 11, 21, 3, 2);
            // The rough style leaves out the four corners: 14 - 4 = 10.
            bool corner = (x == 10 || x == 14) && (y == 20 || y == 23);
            return outline && !corner ? C : B;
        } },
    { "rough draw_rect of width 2: the side columns only", { 10, 20, 50, 50 },
        [](Painter& p) {
            // Without its corners an edge of width 2 has no pixels left, so what remains is rows 1
            // and 2 of both sides.
            p.draw_rect({ 0, 0, 2, 4 }, C, true);
        },
        [](int x, int y) { return in(x, y, 10, 21, 2, 2) ? C : B; } },
    { "rough draw_rect of width 1: one side column", { 10, 20, 50, 50 },
        [](Painter& p) {
            // Here an edge less two corners would be -1 wide and must draw nothing. The left and
            // right sides are the same column.
            p.draw_rect({ 0, 0, 1, 4 }, C, true);
        },
        [](int x, int y) { return in(x, y, 10, 21, 1, 2) ? C : B; } },
    { "draw_rect of height 1: its top edge", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.draw_rect({ 0, 0, 4, 1 }, C);
        },
        [](int x, int y) { return in(x, y, 10, 20, 4, 1) ? C : B; } },
    { "draw_rect cut on the left: no left side", { 10, 20, 50, 50 },
        [](Painter& p) {
            // The rectangle covers widget columns -2 to 3. Its left side lies outside the clip and
            // must not be moved to the clip's edge, so rows 23 and 24 stay blank at x 10.
            p.draw_rect({ -2, 2, 6, 4 }, C);
        },
        [](int x, int y) {
            bool edge = (y == 22 || y == 25) && x >= 10 && x <= 13;
            bool right = x == 13 && (y == 23 || y == 24);
            return edge || right ? C : B;
        } },
    { "rough draw_rect cut on the left", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.draw_rect({ -2, 2, 6, 4 }, C, true);
        },
        [](int x, int y) {
            // Just the right-hand corners, at x 13, are missing. The left ones were at x 8, so the
            // pixels at x 10 belong to the edges and are drawn.
            bool edge = (y == 22 || y == 25) && x >= 10 && x <= 12;
            bool right = x == 13 && (y == 23 || y == 24);
            return edge || right ? C : B;
        } },
    { "gradient of width 4 from black to white", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.fill_rect_with_gradient({ 0, 0, 4, 3 }, Color::Black, Color::White);
        },
        [](int x, int y) {
            // Each channel is 255 * column / 4 rounded down: 0, 63, 127, 191. The end colour
            // itself is not reached.
            static constexpr uint32_t columns[] = { 0x000000, 0x3F3F3F, 0x7F7F7F, 0xBFBFBF };
            return in(x, y, 10, 20, 4, 3) ? columns[x - 10] : B;
        } },
    { "gradient cut on the left keeps its colours", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.fill_rect_with_gradient({ -2, 0, 4, 3 }, Color::Black, Color::White);
        },
        [](int x, int y) {
            // Colours count from the rectangle's own left edge and not from the clip's, so the
            // first visible column is column 2 of the gradient, 0x7F7F7F.
            static constexpr uint32_t columns[] = { 0x7F7F7F, 0xBFBFBF };
            return in(x, y, 10, 20, 2, 3) ? columns[x - 10] : B;
        } },
    { "glyph of row word 0x01: leftmost column", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.draw_glyph({ 0, 0 }, 'A', C);
        },
        [](int x, int y) { return in(x, y, 10, 20, 1, 10) ? C : B; } },
    { "glyph of row word 0x80: rightmost column", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.draw_glyph({ 0, 0 }, 'B', C);
        },
        [](int x, int y) { return in(x, y, 17, 20, 1, 10) ? C : B; } },
    { "glyph half outside the clip keeps its half in place", { 10, 20, 50, 50 },
        [](Painter& p) {
            // The cell covers columns -4 to 3. The ink of 'A' falls at -4 and is cut; that of 'B'
            // falls at 3, which is x 13 in the window.
            p.draw_glyph({ -4, 3 }, 'A', C);
            p.draw_glyph({ -4, 3 }, 'B', C);
        },
        [](int x, int y) { return x == 13 && y >= 23 && y <= 32 ? C : B; } },
    { "two characters centred in 50 x 50: at (17, 20) and (25, 20)", { 10, 20, 50, 50 },
        [](Painter& p) {
            // The text is 2 * 8 = 16 wide and 10 high: (50 - 16) / 2 = 17 and (50 - 10) / 2 = 20,
            // plus the widget's (10, 20).
            p.draw_text({ 0, 0, 50, 50 }, "CC", Painter::TextAlignment::Center, C);
        },
        [](int x, int y) { return in(x, y, 27, 40, 16, 10) ? C : B; } },
    { "one character CenterRight in 50 x 20: at (41, 5)", { 10, 20, 50, 50 },
        [](Painter& p) {
            // The glyph covers widget columns 41 to 48, so column 49, the last of the rect, stays
            // blank. Vertically (20 - 10) / 2 = 5.
            p.draw_text({ 0, 0, 50, 20 }, "C", Painter::TextAlignment::CenterRight, C);
        },
        [](int x, int y) { return in(x, y, 51, 25, 8, 10) ? C : B; } },
    { "CenterLeft and TopLeft", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.draw_text({ 0, 0, 50, 20 }, "A", Painter::TextAlignment::CenterLeft, C);
            // The 8 x 10 glyph is drawn whole although its rect is 5 x 5: the rect places text but
            // does not cut it.
            p.draw_text({ 30, 30, 5, 5 }, "C", Painter::TextAlignment::TopLeft, C);
        },
        [](int x, int y) {
            return x == 10 && y >= 25 && y <= 34 ? C : in(x, y, 40, 50, 8, 10) ? C : B;
        } },
    { "blanks and the null string draw nothing", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.draw_text({ 0, 0, 50, 50 }, "   ", Painter::TextAlignment::Center, C);
            p.draw_text({ 0, 0, 50, 50 }, String(), Painter::TextAlignment::Center, C);
        },
        [](int, int) { return B; } },
    { "a blank still moves the pen; a line feed is a glyph", { 10, 20, 50, 50 },
        [](Painter& p) {
            // The blank takes columns 0 to 7 without ink. The line feed then draws its filled cell
            // at column 8, on the same row, and starts no new line.
            p.draw_text({ 0, 0, 50, 50 }, " \n", Painter::TextAlignment::TopLeft, C);
        },
        [](int x, int y) { return in(x, y, 18, 20, 8, 10) ? C : B; } },
    { "text is clipped by the widget, not by its rect", { 10, 20, 50, 50 },
        [](Painter& p) {
            // Seven cells are 56 columns wide, so the widget's 50 cut the last one to two columns.
            p.draw_text({ 0, 0, 4, 4 }, "CCCCCCC", Painter::TextAlignment::TopLeft, C);
        },
        [](int x, int y) { return in(x, y, 10, 20, 50, 10) ? C : B; } },
    { "line of one point", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.draw_line({ 5, 5 }, { 5, 5 }, C);
        },
        [](int x, int y) { return x == 15 && y == 25 ? C : B; } },
    { "horizontal line drawn right to left", { 10, 20, 50, 50 },
        [](Painter& p) {
            // Both end points are drawn: columns 0 to 9 are ten pixels, whichever end comes first.
            p.draw_line({ 9, 3 }, { 0, 3 }, C);
        },
        [](int x, int y) { return in(x, y, 10, 23, 10, 1) ? C : B; } },
    { "lines beyond the clip are cut to it", { 10, 20, 50, 50 },
        [](Painter& p) {
            // The first two lines cross the widget and lose their ends. The last two lie wholly
            // outside, right of it and one row above it, and must not be pulled onto its edge.
            p.draw_line({ 2, -10 }, { 2, 100 }, C);
            p.draw_line({ -5, 7 }, { 100, 7 }, C);
            p.draw_line({ 60, 0 }, { 60, 10 }, C);
            p.draw_line({ 0, -1 }, { 10, -1 }, C);
        },
        [](int x, int y) { return in(x, y, 12, 20, 1, 50) || in(x, y, 10, 27, 50, 1) ? C : B; } },
    { "lines on the clip's last column and row are drawn, one further are not", { 10, 20, 10, 10 },
        [](Painter& p) {
            p.draw_line({ 9, 0 }, { 9, 9 }, C);
            p.draw_line({ 0, 9 }, { 9, 9 }, C);
            p.draw_line({ 10, 0 }, { 10, 9 }, C);
            p.draw_line({ 0, 10 }, { 9, 10 }, C);
        },
        [](int x, int y) { return in(x, y, 19, 20, 1, 10) || in(x, y, 10, 29, 10, 1) ? C : B; } },
    { "Xor lines", { 10, 20, 50, 50 },
        [](Painter& p) {
            p.set_draw_op(Painter::DrawOp::Xor);
            p.draw_line({ 0, 0 }, { 3, 0 }, C);
            // Starts at row 1, below the first line: a pixel shared by both would be flipped twice
            // and show the background again.
            p.draw_line({ 0, 1 }, { 0, 2 }, C);
        },
        [](int x, int y) { return in(x, y, 10, 20, 4, 1) || in(x, y, 10, 21, 1, 2) ? B ^ C : B; } },
    { "blit at alpha 0, 128 and 255", { 10, 20, 50, 50 },
        [](Painter& p) {
            auto source = GraphicsBitmap::create_wrapper({ 3, 1 }, s_alpha_pixels);
            p.blit_with_alpha({ 0, 0 }, *source, source->rect());
        },
        [](int x, int y) {
            // For red, 0x12 is 18 and (18 * 128 + 255 * 128) >> 8 is 136, or 0x88. The result's
            // alpha byte is 0, unlike the copied pixel's.
            if (y == 20 && x == 11)
                return 0x008899AAu; // (channel * 128 + 255 * 128) >> 8 over 0x123456
            if (y == 20 && x == 12)
                return 0xFF00FF00u; // copied, alpha byte included
            return B;
        } },
    { "blit starting three columns left of the clip", { 10, 20, 50, 50 },
        [](Painter& p) {
            auto source = opaque_source();
            // Source columns 0 to 2 fall left of the clip, so columns 3 to 7 land at x 10 to 14.
            // The expected value adds the 3 back.
            p.blit_with_alpha({ -3, 0 }, *source, source->rect());
        },
        [](int x, int y) {
            if (in(x, y, 10, 20, 5, 2))
                return 0xFF000000u | uint32_t(y - 20) << 8 | uint32_t(x - 10 + 3);
            return B;
        } },
    { "blit of part of the source", { 10, 20, 50, 50 },
        [](Painter& p) {
            auto source = opaque_source();
            // Takes columns 2 to 4 of row 1, so the first pixel at (14, 26) is 0xFF000102.
            p.blit_with_alpha({ 4, 6 }, *source, { 2, 1, 3, 1 });
        },
        [](int x, int y) {
            if (in(x, y, 14, 26, 3, 1))
                return 0xFF000100u | uint32_t(x - 14 + 2);
            return B;
        } },
};

} // namespace

// Each case gets a cleared canvas and a widget of its own, so nothing drawn by one case can hide a
// fault in the next.
TEST(painter_cases_write_exactly_their_pixels)
{
    WindowCanvas canvas(140, 140);
    auto font = test_font();
    ASSERT_TRUE(font);
    // The main widget's list of children keeps its storage once grown.
    delete new GWidget(&canvas.main());
    // Starts after the canvas, the font and the grown child list exist, so that what they hold is
    // not counted against the cases.
    HeapProbe probe;
    for (auto& c : s_cases) {
        GuestTest::context("%s", c.name);
        canvas.clear();
        auto* widget = new GWidget(&canvas.main());
        widget->set_relative_rect(c.widget);
        // Has to come before the painter is made: a painter on a filling widget first paints the
        // widget's area red, which would spoil the expected pixels.
        widget->set_fill_with_background_color(false);
        widget->set_font(font.copy_ref());
        {
            // The block ends the painter before mismatches() takes the backing store to read the
            // pixels.
            Painter painter(*widget);
            c.draw(painter);
        }
        EXPECT_EQ(canvas.mismatches(c.expected), 0);
        // Deleted in every round, so the widgets don't pile up under the main one and the probe
        // can end at 0.
        delete widget;
    }
    EXPECT_EQ(probe.outstanding(), 0u);
}

TEST(blit_gives_the_plain_formula_for_every_alpha)
{
    // A source of every alpha (one per column) in four colours (one per
    // row) over a target whose every pixel differs, alpha byte included.
    constexpr int kWidth = 256, kRows = 4;
    static const uint32_t colours[kRows] = { 0x000000, 0xFFFFFF, 0x80017F, 0x3CC35A };
    static uint32_t source_pixels[kWidth * kRows];
    // Alpha equals the column. The product x * 0x010203 outgrows 24 bits only at x = 255, where it
    // reaches bit 24, and that bit is already set in alpha 255.
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kWidth; ++x)
            source_pixels[y * kWidth + x]
                = uint32_t(x) << 24 | (colours[y] ^ uint32_t(x * 0x010203));
    auto source = GraphicsBitmap::create_wrapper({ kWidth, kRows }, source_pixels);
    auto before
        = [](int x, int y) { return uint32_t(x * 0x9E3779B1u) ^ uint32_t(y * 0x85EBCA77u); };

    // Four pixels larger each way, with the blit at (2, 2): a border two pixels wide shows any
    // write outside the target area.
    WindowCanvas canvas(kWidth + 4, kRows + 4);
    {
        // Held in a block of its own, so the store is released before the painter below is made.
        BackingStore store(canvas.window());
        ASSERT_TRUE(store.ok());
        for (int y = 0; y < store.height(); ++y)
            for (int x = 0; x < store.width(); ++x)
                store.at(x, y) = before(x, y);
    }
    {
        Painter painter(canvas.main());
        painter.blit_with_alpha({ 2, 2 }, *source, source->rect());
    }
    EXPECT_EQ(canvas.mismatches([&](int x, int y) {
        uint32_t target = before(x, y);
        if (!Rect(2, 2, kWidth, kRows).contains(x, y))
            return target;
        uint32_t s = source_pixels[(y - 2) * kWidth + (x - 2)];
        uint32_t a = s >> 24;
        if (a == 0)
            return target;
        if (a == 255)
            return s;
        uint32_t out = 0;
        // The weights 256 - a and a add up to 256, so a channel never exceeds 255 * 256 >> 8 = 255
        // and can't carry into the next. The alpha byte is left at 0.
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t dc = (target >> shift) & 0xFF, sc = (s >> shift) & 0xFF;
            out |= ((dc * (256 - a) + sc * a) >> 8) << shift;
        }
        return out;
    }),
        0);
}

TEST(painter_takes_translation_and_clip_from_the_widget)
{
    WindowCanvas canvas(140, 140);
    GWidget widget(&canvas.main());
    widget.set_relative_rect({ 10, 20, 50, 50 });
    widget.set_fill_with_background_color(false);
    Painter painter(widget);
    EXPECT_TRUE(painter.translation() == Point(10, 20));
    EXPECT_TRUE(painter.clip_rect() == Rect(10, 20, 50, 50));
    EXPECT_TRUE(painter.draw_op() == Painter::DrawOp::Copy);

    GWidget past_edge(&canvas.main());
    past_edge.set_relative_rect({ 120, 100, 50, 50 });
    past_edge.set_fill_with_background_color(false);
    Painter clipped(past_edge);
    // The clip is cut to the 140 x 140 window, 140 - 120 = 20 wide and 140 - 100 = 40 high, while
    // the widget stays 50 x 50.
    EXPECT_TRUE(clipped.clip_rect() == Rect(120, 100, 20, 40));
}

TEST(a_filling_child_shows_red_where_its_handler_does_not_paint)
{
    WindowCanvas canvas(140, 140);
    GWidget child(&canvas.main());
    child.set_relative_rect({ 10, 20, 50, 50 });
    // The test rests on filling being a new widget's default, so that is checked first.
    ASSERT_TRUE(child.fill_with_background_color());
    {
        // Making the painter turns the child's whole area red; the 5 x 5 fill then covers one
        // corner of it.
        Painter painter(child);
        painter.fill_rect({ 0, 0, 5, 5 }, C);
    }
    EXPECT_EQ(canvas.mismatches([](int x, int y) {
        if (in(x, y, 10, 20, 5, 5))
            return C;
        return in(x, y, 10, 20, 50, 50) ? 0x00FF0000u : B;
    }),
        0);

    // The main widget is never painted red.
    canvas.clear();
    {
        // Nothing is drawn: making and destroying the painter must by itself leave the background
        // as it was.
        Painter painter(canvas.main());
    }
    EXPECT_EQ(canvas.mismatches([](int, int) { return B; }), 0);
}

TEST(widgets_below_the_main_widgets_children_paint_where_they_are)
{
    WindowCanvas canvas(140, 140);
    GWidget child(&canvas.main());
    child.set_relative_rect({ 10, 20, 50, 50 });
    child.set_fill_with_background_color(false);
    // Positions add up along the parents: (10, 20) + (5, 5) gives the translation (15, 25).
    GWidget inner(&child);
    inner.set_relative_rect({ 5, 5, 10, 10 });
    inner.set_fill_with_background_color(false);
    GWidget overhanging(&child);
    overhanging.set_relative_rect({ 45, 45, 10, 10 });
    overhanging.set_fill_with_background_color(false);
    {
        Painter painter(inner);
        EXPECT_TRUE(painter.translation() == Point(15, 25));
        painter.fill_rect({ 0, 0, 20, 20 }, C);
    }
    {
        Painter painter(overhanging);
        // The child ends at x 59 and y 69, so a 10 x 10 widget starting at (55, 65) keeps 5 x 5:
        // the clip takes in the parent's bounds too.
        EXPECT_TRUE(painter.clip_rect() == Rect(55, 65, 5, 5));
        painter.fill_rect({ 0, 0, 10, 10 }, C);
    }
    EXPECT_EQ(canvas.mismatches([](int x, int y) {
        return in(x, y, 15, 25, 10, 10) || in(x, y, 55, 65, 5, 5) ? C : B;
    }),
        0);
}

TEST(painters_one_after_another_each_get_and_release_the_store)
{
    WindowCanvas canvas(60, 60);
    // Far more rounds than the 60 columns, so i % 60 keeps the pixel inside the window. Column 59,
    // read back below, is written at i = 59, 119 and 179.
    for (int i = 0; i < 200; ++i) {
        Painter painter(canvas.main());
        painter.fill_rect({ i % 60, 0, 1, 1 }, C);
    }
    // Every store came back: one more can be had.
    BackingStore store(canvas.window());
    EXPECT_TRUE(store.ok());
    EXPECT_EQ(store.at(59, 0), C);
}

DEATH_TEST(slanted_line_is_refused, 253, "ASSERTION FAILED: false", "ASSERTION FAILED: false")
{
    WindowCanvas canvas(40, 40);
    Painter painter(canvas.main());
    // The ends differ in both x and y, so the line is neither horizontal nor vertical.
    painter.draw_line({ 2, 0 }, { 3, 4 }, C);
}

DEATH_TEST(
    unknown_text_alignment_is_refused, 253, "ASSERTION FAILED: false", "ASSERTION FAILED: false")
{
    WindowCanvas canvas(40, 40);
    Painter painter(canvas.main());
    // The cast is needed to pass a number in place of a named alignment. The string is neither
    // empty nor blank, so draw_text has something to place.
    painter.draw_text({ 0, 0, 10, 10 }, "x", static_cast<Painter::TextAlignment>(4), C);
}
