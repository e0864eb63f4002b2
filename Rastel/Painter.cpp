/*
 * Draws into a window's backing store as 32-bit pixel words. The constructor obtains the store and
 * works out a translation and a clip, both in window coordinates; drawing then moves its shape by
 * the first and cuts it to the second before touching a row, so the pixel loops need no bounds
 * test on the target. The destructor gives the store back. Only the solid fills and draw_line heed
 * the draw op; gradients, outlines, glyphs and blits store their pixels directly.
 */
#include <Rastel/Font.h>
#include <Rastel/Painter.h>
#include <assert.h>
#include <gui.h>
#include <gui/GWidget.h>
#include <gui/GWindow.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// One row of solid colour as a single run of 32-bit stores.
inline void fill_words(unsigned int* destination, unsigned int value, size_t count)
{
    // The instruction advances the pointer and counts down to zero, so both operands are
    // read-write, and "memory" tells the compiler that pixels change. The count is in words, not
    // bytes; 0 stores nothing.
    asm volatile("rep stosl" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
}

// Rounds to a 32-bit float: the x87 unit would otherwise carry the extra
// precision of its registers into the gradient's steps.
inline float as_float(float value)
{
    // The trip through memory does the rounding; volatile keeps the compiler from leaving the
    // value in a register.
    volatile float stored = value;
    return stored;
}

// While alive, the x87 unit rounds every result to a double's 53 bits, so
// the gradient's double arithmetic gives what IEEE doubles give (without it
// 192 / 255.0 * 255 comes out just under 192 in the wider registers).
class DoubleRounding {
public:
    DoubleRounding()
    {
        // Bits 8 and 9 of the control word select the precision. Only they change, so the caller's
        // rounding mode and exception masks stay in force.
        asm volatile("fnstcw %0" : "=m"(m_saved));
        uint16_t control = (m_saved & ~0x0300) | 0x0200;
        asm volatile("fldcw %0" : : "m"(control));
    }
    // Puts back the whole saved word, so the caller's precision returns however the scope is left.
    ~DoubleRounding() { asm volatile("fldcw %0" : : "m"(m_saved)); }

private:
    uint16_t m_saved { 0 };
};

inline int smaller(int a, int b)
{
    return a < b ? a : b;
}
inline int larger(int a, int b)
{
    return a > b ? a : b;
}

} // namespace

Painter::Painter(GWidget& widget)
    : m_font(&widget.font())
{
    // The window is asked of the widget at the top of the tree, the one without a parent.
    GWidget* top_level = &widget;
    while (top_level->parent())
        top_level = static_cast<GWidget*>(top_level->parent());
    GWindow* window = top_level->window();
    ASSERT(window);

    GUI_BackingStoreInfo info;
    // Failure ends the process, so a painter that finishes construction holds a store for its
    // destructor to release.
    if (gui_get_window_backing_store(window->window_id(), &info) < 0) {
        perror("gui_get_window_backing_store");
        exit(1);
    }
    m_backing_store_id = info.backing_store_id;
    m_target = GraphicsBitmap::create_wrapper(
        { info.width, info.height }, reinterpret_cast<unsigned int*>(info.pixels));
    ASSERT(m_target);
    m_window = window;

    // In window coordinates, and inside every ancestor below the main widget.
    m_clip_rect = widget.window_relative_rect();
    // Taken before the ancestors narrow the clip: a widget at x 50 whose parent starts at 60 is
    // clipped to 60, but its own x 0 must still mean 50.
    m_translation = m_clip_rect.location();
    for (auto* ancestor = static_cast<GWidget*>(widget.parent()); ancestor && ancestor->parent();
         ancestor = static_cast<GWidget*>(ancestor->parent()))
        m_clip_rect.intersect(ancestor->window_relative_rect());
    // Keeps every later row and column inside the store's pixels. If nothing is left, the clip is
    // (0, 0, 0, 0) with right() at -1, and any further intersection with it is empty too.
    m_clip_rect.intersect({ 0, 0, m_target->width(), m_target->height() });

    // Whatever a filling child's handler leaves unpainted shows up red.
    if (widget.fill_with_background_color() && window->main_widget() != &widget)
        fill_rect({ 0, 0, widget.width(), widget.height() }, Color::Red);
}

Painter::~Painter()
{
    // Drops the wrapper while its pixels are still held; it does not own them, so this frees no
    // pixel memory.
    m_target = nullptr;
    int rc = gui_release_window_backing_store(m_backing_store_id);
    ASSERT(rc == 0);
}

void Painter::fill_rect(const Rect& rect, Color color)
{
    // Other ops need the old pixel, which a run of plain stores never reads.
    if (m_draw_op != DrawOp::Copy) {
        fill_rect_with_draw_op(rect, color);
        return;
    }
    Rect area = Rect::intersection(rect.translated(m_translation), m_clip_rect);
    if (area.is_empty())
        return;
    unsigned int value = color.value();
    // Whole rows of the target are one run.
    if (area.x() == 0 && area.width() == m_target->width()) {
        // This works because the pitch is exactly width * 4: ten rows of a 200-pixel target make
        // one run of 2000 words.
        fill_words(
            m_target->scanline(area.y()), value, static_cast<size_t>(area.width()) * area.height());
        return;
    }
    for (int y = area.top(); y <= area.bottom(); ++y)
        fill_words(m_target->scanline(y) + area.x(), value, area.width());
}

// Xor with the same colour twice restores the pixel: 0xc0c0c0 ^ 0xffffff is 0x3f3f3f, and a second
// time gives 0xc0c0c0 again.
void Painter::set_pixel_with_draw_op(unsigned int& pixel, Color color)
{
    if (m_draw_op == DrawOp::Copy)
        pixel = color.value();
    else if (m_draw_op == DrawOp::Xor)
        pixel ^= color.value();
}

void Painter::fill_rect_with_draw_op(const Rect& rect, Color color)
{
    Rect area = Rect::intersection(rect.translated(m_translation), m_clip_rect);
    if (area.is_empty())
        return;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        unsigned int* row = m_target->scanline(y);
        for (int x = area.left(); x <= area.right(); ++x)
            set_pixel_with_draw_op(row[x], color);
    }
}

// The blend runs from left to right, start to end, and every row comes out the same.
void Painter::fill_rect_with_gradient(const Rect& rect, Color start, Color end)
{
    Rect r = rect.translated(m_translation);
    Rect c = Rect::intersection(r, m_clip_rect);
    if (c.is_empty())
        return;

    // The unclipped width sets the step and the left edge anchors it, so a
    // clip never changes the colours of the columns it keeps.
    DoubleRounding rounding;
    constexpr float full = 255.0f;
    // c is not empty, so r.width() is at least 1 and the division is sound. A width of 510 gives
    // 510 / 255 = 2 and a step of 0.5: v goes from 0 in the first column to 254.5 in the last, one
    // step short of the pure end colour.
    float step = as_float(1 / as_float(static_cast<float>(r.width()) / full));
    float row_start = as_float(step * static_cast<float>(c.x() - r.x()));

    constexpr double full_double = full;
    double start_red = start.red() / full_double;
    double start_green = start.green() / full_double;
    double start_blue = start.blue() / full_double;
    double end_red = end.red() / full_double;
    double end_green = end.green() / full_double;
    double end_blue = end.blue() / full_double;

    for (int y = c.top(); y <= c.bottom(); ++y) {
        unsigned int* row = m_target->scanline(y);
        double v = row_start;
        for (int x = c.left(); x <= c.right(); ++x) {
            // The two weights add up to 255. Red going from 255 to 0 at v = 127.5 is 0 * 127.5 + 1
            // * 127.5, which the cast cuts to 127.
            double rest = full - v;
            auto red = static_cast<unsigned>(end_red * v + start_red * rest);
            auto green = static_cast<unsigned>(end_green * v + start_green * rest);
            auto blue = static_cast<unsigned>(end_blue * v + start_blue * rest);
            row[x] = red * 65536 + green * 256 + blue;
            v += step;
        }
    }
}

// The outline is one pixel thick and lies inside the rectangle, on its own first and last rows and
// columns.
void Painter::draw_rect(const Rect& rect, Color color, bool rough)
{
    Rect r = rect.translated(m_translation);
    Rect c = Rect::intersection(r, m_clip_rect);
    if (c.is_empty())
        return;

    unsigned int value = color.value();
    int edge_left = c.left();
    int edge_right = c.right();
    // Rough leaves out the four corner pixels: for columns 0 to 9 the top and bottom edges cover 1
    // to 8.
    if (rough) {
        edge_left = larger(r.left() + 1, c.left());
        edge_right = smaller(r.right() - 1, c.right());
    }
    auto fill_edge = [&](int y) {
        // A rough rectangle one or two pixels wide has no edge between its corners. Without this
        // test the negative length would become a huge unsigned count.
        if (edge_right >= edge_left)
            fill_words(m_target->scanline(y) + edge_left, value, edge_right - edge_left + 1);
    };

    // The sides skip a row that a horizontal edge has handled; otherwise they would ink the
    // corners that rough leaves out. With height 1 both edges fall on the same row and the side
    // loop does not run.
    int side_top = c.top();
    int side_bottom = c.bottom();
    if (r.top() == c.top()) {
        fill_edge(r.top());
        ++side_top;
    }
    if (r.bottom() == c.bottom()) {
        fill_edge(r.bottom());
        --side_bottom;
    }
    // An edge is drawn only if the clip left it in place, so a rectangle cut by the clip shows no
    // false border along the cut.
    bool draw_left = r.left() == c.left();
    bool draw_right = r.right() == c.right();
    for (int y = side_top; y <= side_bottom; ++y) {
        unsigned int* row = m_target->scanline(y);
        if (draw_left)
            row[r.left()] = value;
        if (draw_right)
            row[r.right()] = value;
    }
}

void Painter::draw_glyph(const Point& point, char ch, Color color)
{
    int glyph_width = m_font->glyph_width();
    int glyph_height = m_font->glyph_height();
    Rect g(point + m_translation, { glyph_width, glyph_height });
    Rect c = Rect::intersection(g, m_clip_rect);
    if (c.is_empty())
        return;

    unsigned int value = color.value();
    for (int y = c.top(); y <= c.bottom(); ++y) {
        // Rows and bits count from the unclipped glyph: with its top two rows cut off, drawing
        // begins at row 2, and for a glyph at x 20 column 23 tests bit 3.
        unsigned int bits = m_font->glyph_row(ch, y - g.top());
        unsigned int* row = m_target->scanline(y);
        for (int x = c.left(); x <= c.right(); ++x) {
            if (bits & (1u << (x - g.left())))
                row[x] = value;
        }
    }
}

void Painter::draw_text(const Rect& rect, const String& text, TextAlignment alignment, Color color)
{
    int glyph_width = m_font->glyph_width();
    int glyph_height = m_font->glyph_height();
    // All glyphs are equally wide and the text stays on one line. rect only places it; text wider
    // than rect runs on until the clip stops it.
    int text_width = static_cast<int>(text.length()) * glyph_width;

    Point point;
    switch (alignment) {
    case TextAlignment::TopLeft:
        point = rect.location();
        break;
    case TextAlignment::CenterLeft:
        point = { rect.x(), rect.y() + rect.height() / 2 - glyph_height / 2 };
        break;
    case TextAlignment::Center:
        // Five characters in a rectangle 100 wide take 40 pixels and start 50 - 20 = 30 from its
        // left. Wider text starts left of it.
        point = { rect.x() + rect.width() / 2 - text_width / 2,
            rect.y() + rect.height() / 2 - glyph_height / 2 };
        break;
    case TextAlignment::CenterRight:
        point = { rect.right() - text_width, rect.y() + rect.height() / 2 - glyph_height / 2 };
        break;
    default:
        ASSERT_NOT_REACHED();
    }

    // The step sits in the loop header, so a skipped space still moves the point on.
    for (size_t i = 0; i < text.length(); ++i, point.move_by({ glyph_width, 0 })) {
        char ch = text[i];
        if (ch == ' ')
            continue;
        draw_glyph(point, ch, color);
    }
}

// Takes vertical and horizontal lines, both end points included and in either order. Two equal
// points take the vertical branch and give one pixel.
void Painter::draw_line(const Point& p1, const Point& p2, Color color)
{
    Point a = p1 + m_translation;
    Point b = p2 + m_translation;
    const Rect& clip = m_clip_rect;

    if (a.x() == b.x()) {
        int x = a.x();
        if (x < clip.left() || x > clip.right())
            return;
        int top = smaller(a.y(), b.y());
        int bottom = larger(a.y(), b.y());
        if (bottom < clip.top() || top > clip.bottom())
            return;
        for (int y = larger(top, clip.top()); y <= smaller(bottom, clip.bottom()); ++y)
            set_pixel_with_draw_op(m_target->scanline(y)[x], color);
        return;
    }

    if (a.y() != b.y())
        ASSERT_NOT_REACHED();
    int y = a.y();
    int left = smaller(a.x(), b.x());
    int right = larger(a.x(), b.x());
    // Past this test first cannot exceed last, so the unsigned count given to fill_words is at
    // least 1.
    if (y < clip.top() || y > clip.bottom() || right < clip.left() || left > clip.right())
        return;
    int first = larger(left, clip.left());
    int last = smaller(right, clip.right());
    unsigned int* row = m_target->scanline(y);
    if (m_draw_op == DrawOp::Copy) {
        fill_words(row + first, color.value(), last - first + 1);
        return;
    }
    for (int x = first; x <= last; ++x)
        set_pixel_with_draw_op(row[x], color);
}

void Painter::blit_with_alpha(
    const Point& point, const GraphicsBitmap& source, const Rect& src_rect)
{
    Rect d(point + m_translation, src_rect.size());
    Rect clipped = Rect::intersection(d, m_clip_rect);
    if (clipped.is_empty())
        return;

    // Clipping a side skips as many source columns or rows, keeping the
    // picture in place.
    int source_x = src_rect.x() + (clipped.x() - d.x());
    int source_y = src_rect.y() + (clipped.y() - d.y());
    for (int row = 0; row < clipped.height(); ++row) {
        const unsigned int* from = source.scanline(source_y + row) + source_x;
        unsigned int* to = m_target->scanline(clipped.y() + row) + clipped.x();
        for (int column = 0; column < clipped.width(); ++column) {
            unsigned int pixel = from[column];
            unsigned int alpha = pixel >> 24;
            if (alpha == 0)
                continue;
            // A copied pixel brings its alpha byte of 255 into the store, while a blended one ends
            // with 0. Alpha 128 over black turns a red of 200 into 200 * 128 / 256 = 100.
            if (alpha == 255)
                to[column] = pixel;
            else
                to[column] = Color(to[column]).blend(Color(pixel)).value();
        }
    }
}
