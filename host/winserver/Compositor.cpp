#include "Compositor.h"

#include "BandedRegion.h"
#include "FrameStyle.h"

#include <algorithm>
#include <cstring>

namespace spawn::ws {

namespace {

constexpr uint32_t opaque = 0xFF000000;

const FrameLook active_look {
    .outline = 0xFF1D2B3A,
    .title_top = 0xFF5E8AB8,
    .title_bottom = 0xFF3F6B99,
    .side = 0xFF3F6B99,
    .separator = 0xFF2C4D70,
    .title_text = 0xFFFFFFFF,
    .close_fill = 0xFF7098C2,
    .close_border = 0xFF23405F,
    .close_cross = 0xFFFFFFFF,
};

const FrameLook inactive_look {
    .outline = 0xFF6F757D,
    .title_top = 0xFFDADDE1,
    .title_bottom = 0xFFC4C8CD,
    .side = 0xFFC4C8CD,
    .separator = 0xFFA3A8AE,
    .title_text = 0xFF4A4F57,
    .close_fill = 0xFFE4E6E9,
    .close_border = 0xFF9AA0A8,
    .close_cross = 0xFF7D838B,
};

// Desktop: a quiet vertical blend of slate blues.
constexpr uint32_t desktop_top = 0xFF3A5A6E;
constexpr uint32_t desktop_bottom = 0xFF1E3441;

uint32_t mix(uint32_t a, uint32_t b, int num, int den)
{
    auto channel = [&](int shift) {
        int ca = (a >> shift) & 0xFF;
        int cb = (b >> shift) & 0xFF;
        return uint32_t(ca + (cb - ca) * num / den) << shift;
    };
    return opaque | channel(16) | channel(8) | channel(0);
}

// Shadows darken what lies below to 5/8 of its brightness.
uint32_t darken(uint32_t c)
{
    uint32_t rb = ((c & 0x00FF00FF) * 5 >> 3) & 0x00FF00FF;
    uint32_t g = ((c & 0x0000FF00) * 5 >> 3) & 0x0000FF00;
    return opaque | rb | g;
}

// The row loops below are all composition does per pixel; they are built
// for AVX2 too and the processor's best is picked at load time, so a row
// keeps up with a plain memcpy of the same bytes.
#define SPAWN_ROW_LOOP __attribute__((target_clones("avx2", "default")))

// A row of window pixels onto the screen, made opaque.
SPAWN_ROW_LOOP void copy_opaque(uint32_t* dst, const uint32_t* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] | opaque;
}

SPAWN_ROW_LOOP void fill_row(uint32_t* dst, int n, uint32_t color)
{
    for (int i = 0; i < n; ++i)
        dst[i] = color;
}

SPAWN_ROW_LOOP void darken_row(uint32_t* row, int n)
{
    for (int i = 0; i < n; ++i)
        row[i] = darken(row[i]);
}

void fill(Image& target, const Rect& clip, const Rect& rect, uint32_t color)
{
    Rect r = rect.intersected(clip);
    for (int y = r.y; y < r.bottom(); ++y)
        fill_row(target.row(y) + r.x, r.width, color);
}

void darken_rect(Image& target, const Rect& clip, const Rect& rect)
{
    Rect r = rect.intersected(clip);
    for (int y = r.y; y < r.bottom(); ++y)
        darken_row(target.row(y) + r.x, r.width);
}

// Row by row, left to right: the outline and the side frame, the content
// where the store backs it, the side frame and the outline, and the shadow
// right of the frame. One pass over each row's memory, where a strip at a
// time would fetch each row's few side pixels from far away once per strip.
void draw_body_rows(Image& target, const Rect& clip, const SceneWindow& window, const Rect& backed,
    const FrameLook& look)
{
    using S = FrameStyle;
    const Rect& c = window.rect;
    Rect outer = S::outer_rect(c);
    int off = S::shadow_offset;
    int left = clip.x, right = clip.right();
    auto span = [&](uint32_t* row, int from, int to, uint32_t color) {
        for (int x = std::max(from, left); x < std::min(to, right); ++x)
            row[x] = color;
    };
    Rect content = window.pixels ? clip.intersected(backed) : Rect {};
    int top = std::max(outer.y + 1, clip.y);
    int bottom = std::min(outer.bottom() + off, clip.bottom());
    for (int y = top; y < bottom; ++y) {
        uint32_t* row = target.row(y);
        bool sides = y >= c.y && y < c.bottom() + S::bottom;
        if (y < outer.bottom() - 1)
            span(row, outer.x, outer.x + 1, look.outline);
        if (sides)
            span(row, c.x - S::side, c.x, look.side);
        if (y >= content.y && y < content.bottom()) {
            const uint32_t* src = window.pixels
                + static_cast<std::size_t>(y - c.y) * window.store_width + (content.x - c.x);
            copy_opaque(row + content.x, src, content.width);
        }
        if (sides)
            span(row, c.right(), c.right() + S::side, look.side);
        if (y < outer.bottom() - 1)
            span(row, outer.right() - 1, outer.right(), look.outline);
        if (y >= outer.y + off) {
            for (int x = std::max(outer.right(), left); x < std::min(outer.right() + off, right);
                 ++x)
                row[x] = darken(row[x]);
        }
    }
}

void put(Image& target, const Rect& clip, int x, int y, uint32_t color)
{
    if (clip.contains(x, y))
        target.row(y)[x] = color;
}

// The arrow pointer: 'X' outline, 'o' fill, hot spot at the top-left corner.
constexpr int pointer_width = 12;
constexpr int pointer_height = 17;
constexpr const char* pointer_shape[pointer_height] = {
    "X...........",
    "XX..........",
    "XoX.........",
    "XooX........",
    "XoooX.......",
    "XooooX......",
    "XoooooX.....",
    "XooooooX....",
    "XoooooooX...",
    "XooooooooX..",
    "XoooooXXXXX.",
    "XooXooX.....",
    "XoX.XooX....",
    "XX..XooX....",
    "X....XooX...",
    ".....XooX...",
    "......XX....",
};
constexpr uint32_t pointer_outline = 0xFF101418;
constexpr uint32_t pointer_fill = 0xFFFFFFFF;

} // namespace

const FrameLook& FrameLook::active()
{
    return active_look;
}
const FrameLook& FrameLook::inactive()
{
    return inactive_look;
}

Compositor::Compositor(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_desktop_rows(static_cast<std::size_t>(std::max(0, height)))
{
    for (int y = 0; y < height; ++y)
        m_desktop_rows[y] = mix(desktop_top, desktop_bottom, y, std::max(1, height - 1));
}

uint32_t Compositor::background_at(int, int y) const
{
    return m_desktop_rows[y];
}

Rect Compositor::pointer_rect(Point p)
{
    return { p.x, p.y, pointer_width, pointer_height };
}

void Compositor::compose(
    const Rect& region, std::span<const SceneWindow> bottom_to_top, std::optional<Point> pointer)
{
    if (m_screen.pixels.empty()) {
        m_screen = Image(m_width, m_height);
        compose_into(m_screen, bounds(), bottom_to_top, pointer);
        return;
    }
    compose_into(m_screen, region, bottom_to_top, pointer);
}

namespace {

// Room for every layer's visible parts in one composition. Past it a layer
// is drawn over the bounds of what it shows, which the layers above draw
// over again: more work, the same picture.
constexpr std::size_t max_pieces = 16384;

// What of a window hides everything below it: the frame and a content fully
// backed by its store (a store smaller than the content shows what is below).
Rect opaque_rect(const SceneWindow& w)
{
    bool backed = w.pixels && w.store_width >= w.rect.width && w.store_height >= w.rect.height;
    return backed ? FrameStyle::outer_rect(w.rect) : Rect {};
}

} // namespace

void Compositor::compose_into(Image& target, const Rect& region,
    std::span<const SceneWindow> bottom_to_top, std::optional<Point> pointer) const
{
    Rect clip = region.intersected(bounds());
    if (clip.is_empty() || target.width != width() || target.height != height()
        || target.pixels.size() != static_cast<std::size_t>(width()) * height())
        return;
    m_stats = {};
    // Top down, what each window still shows of the clip within what it
    // paints, and what none hides for the desktop.
    std::size_t count = bottom_to_top.size();
    std::vector<Rect> pieces;
    std::vector<std::size_t> first_piece(count); // window i's run ends where i + 1's begins
    BandedRegion open(clip);
    for (std::size_t i = count; i-- > 0;) {
        const SceneWindow& window = bottom_to_top[i];
        first_piece[i] = pieces.size();
        Rect painted = FrameStyle::painted_bounds(window.rect).intersected(clip);
        if (!m_culling) {
            if (!painted.is_empty())
                pieces.push_back(painted);
            continue;
        }
        if (!open.is_empty() && !painted.is_empty()) {
            BandedRegion shown = open.intersected(painted);
            if (pieces.size() + shown.size() <= max_pieces)
                pieces.insert(pieces.end(), shown.begin(), shown.end());
            else if (!shown.is_empty())
                pieces.push_back(shown.bounds());
        }
        if (!open.is_empty() && !open.subtract(opaque_rect(window)))
            ++m_stats.cut_outs_refused;
    }

    for (const Rect& piece : open) {
        ++m_stats.pieces;
        m_stats.pixels += (long long)piece.width * piece.height;
        for (int y = piece.y; y < piece.bottom(); ++y)
            fill_row(target.row(y) + piece.x, piece.width, m_desktop_rows[y]);
    }
    // Bottom to top: a shadow darkens what is already drawn below it.
    std::size_t end = pieces.size();
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t p = first_piece[i]; p < end; ++p) {
            ++m_stats.pieces;
            m_stats.pixels += (long long)pieces[p].width * pieces[p].height;
            draw_window(target, pieces[p], bottom_to_top[i]);
        }
        end = first_piece[i];
    }
    if (pointer)
        draw_pointer(target, clip, *pointer);
}

void Compositor::draw_window(Image& target, const Rect& clip, const SceneWindow& window) const
{
    using S = FrameStyle;
    const Rect& c = window.rect;
    // Most pieces lie inside the content where the store backs it: nothing
    // of the frame to draw there.
    Rect backed = c.intersected({ c.x, c.y, window.store_width, window.store_height });
    if (window.pixels && clip.intersected(backed) == clip) {
        copy_content(target, clip, window);
        return;
    }
    const FrameLook& look = window.active ? active_look : inactive_look;
    Rect outer = S::outer_rect(c);

    // Whole rows: the shadow below the frame, the outline's top and bottom,
    // the title bar, the separator and the bottom frame.
    int off = S::shadow_offset;
    darken_rect(target, clip, { outer.x + off, outer.bottom(), outer.width - off, off });
    fill(target, clip, { outer.x, outer.y, outer.width, 1 }, look.outline);
    fill(target, clip, { outer.x, outer.bottom() - 1, outer.width, 1 }, look.outline);
    Rect bar = S::title_bar_rect(c);
    for (int r = 0; r < bar.height; ++r)
        fill(target, clip, { bar.x, bar.y + r, bar.width, 1 },
            mix(look.title_top, look.title_bottom, r, bar.height - 1));
    fill(target, clip, { bar.x, c.y - S::separator, bar.width, S::separator }, look.separator);
    fill(target, clip, { c.x, c.bottom(), c.width, S::bottom }, look.side);

    // Close box: a bordered square with a two-pixel cross; kept inside the bar
    // so a very narrow window does not draw over its neighbour.
    Rect bar_clip = clip.intersected(bar);
    Rect box = S::close_box_rect(c);
    fill(target, bar_clip, box, look.close_border);
    fill(
        target, bar_clip, { box.x + 1, box.y + 1, box.width - 2, box.height - 2 }, look.close_fill);
    for (int i = 4; i < box.width - 4; ++i) {
        for (int t = 0; t < 2; ++t) {
            int dx = std::min(i + t, box.width - 5);
            put(target, bar_clip, box.x + dx, box.y + i, look.close_cross);
            put(target, bar_clip, box.x + box.width - 1 - dx, box.y + i, look.close_cross);
        }
    }

    draw_title(target, clip, window);
    draw_body_rows(target, clip, window, backed, look);
}

void Compositor::copy_content(Image& target, const Rect& part, const SceneWindow& window)
{
    const Rect& c = window.rect;
    for (int y = part.y; y < part.bottom(); ++y) {
        const uint32_t* src = window.pixels + static_cast<std::size_t>(y - c.y) * window.store_width
            + (part.x - c.x);
        copy_opaque(target.row(y) + part.x, src, part.width);
    }
}

void Compositor::draw_title(Image& target, const Rect& clip, const SceneWindow& window) const
{
    if (!m_font || window.title.empty())
        return;
    using S = FrameStyle;
    constexpr int gw = SystemFont::glyph_width;
    constexpr int gh = SystemFont::glyph_height;
    Rect area = S::title_text_rect(window.rect);
    Rect text_clip = clip.intersected(area);
    if (text_clip.is_empty())
        return;
    uint32_t color = (window.active ? active_look : inactive_look).title_text;
    int top = area.y + (area.height - gh) / 2;
    int x = area.x;
    for (char ch : window.title) {
        if (x >= text_clip.right())
            break;
        if (x + gw > text_clip.x && ch != ' ') {
            for (int r = 0; r < gh; ++r) {
                uint32_t bits = m_font->row(static_cast<unsigned char>(ch), r);
                for (int col = 0; col < gw; ++col) {
                    if ((bits >> col) & 1)
                        put(target, text_clip, x + col, top + r, color);
                }
            }
        }
        x += gw;
    }
}

void Compositor::draw_pointer(Image& target, const Rect& clip, Point p)
{
    if (!pointer_rect(p).intersects(clip))
        return;
    for (int y = 0; y < pointer_height; ++y) {
        for (int x = 0; x < pointer_width; ++x) {
            char c = pointer_shape[y][x];
            if (c == 'X')
                put(target, clip, p.x + x, p.y + y, pointer_outline);
            else if (c == 'o')
                put(target, clip, p.x + x, p.y + y, pointer_fill);
        }
    }
}

} // namespace spawn::ws
