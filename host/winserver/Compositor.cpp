#include "Compositor.h"

#include "FrameStyle.h"
#include "ScreenRegion.h"

#include <algorithm>
#include <cstring>

namespace spawn::ws {

namespace {

constexpr uint32_t kOpaque = 0xFF000000;

const FrameLook kActiveLook {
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

const FrameLook kInactiveLook {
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
constexpr uint32_t kDesktopTop = 0xFF3A5A6E;
constexpr uint32_t kDesktopBottom = 0xFF1E3441;

uint32_t mix(uint32_t a, uint32_t b, int num, int den)
{
    auto channel = [&](int shift) {
        int ca = (a >> shift) & 0xFF;
        int cb = (b >> shift) & 0xFF;
        return uint32_t(ca + (cb - ca) * num / den) << shift;
    };
    return kOpaque | channel(16) | channel(8) | channel(0);
}

// Shadows darken what lies below to 5/8 of its brightness.
uint32_t darken(uint32_t c)
{
    uint32_t rb = ((c & 0x00FF00FF) * 5 >> 3) & 0x00FF00FF;
    uint32_t g = ((c & 0x0000FF00) * 5 >> 3) & 0x0000FF00;
    return kOpaque | rb | g;
}

// The row loops below are all composition does per pixel; they are built
// for AVX2 too and the processor's best is picked at load time, so a row
// keeps up with a plain memcpy of the same bytes.
#define SPAWN_ROW_LOOP __attribute__((target_clones("avx2", "default")))

// A row of window pixels onto the screen, made opaque.
SPAWN_ROW_LOOP void copy_opaque(uint32_t* dst, const uint32_t* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] | kOpaque;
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

void put(Image& target, const Rect& clip, int x, int y, uint32_t color)
{
    if (clip.contains(x, y))
        target.row(y)[x] = color;
}

// The arrow pointer: 'X' outline, 'o' fill, hot spot at the top-left corner.
constexpr int kPointerWidth = 12;
constexpr int kPointerHeight = 17;
constexpr const char* kPointerShape[kPointerHeight] = {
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
constexpr uint32_t kPointerOutline = 0xFF101418;
constexpr uint32_t kPointerFill = 0xFFFFFFFF;

} // namespace

const FrameLook& FrameLook::active()
{
    return kActiveLook;
}
const FrameLook& FrameLook::inactive()
{
    return kInactiveLook;
}

Compositor::Compositor(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_desktop_rows(static_cast<std::size_t>(std::max(0, height)))
{
    for (int y = 0; y < height; ++y)
        m_desktop_rows[y] = mix(kDesktopTop, kDesktopBottom, y, std::max(1, height - 1));
}

uint32_t Compositor::background_at(int, int y) const
{
    return m_desktop_rows[y];
}

Rect Compositor::pointer_rect(Point p)
{
    return { p.x, p.y, kPointerWidth, kPointerHeight };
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
    // Top down, what each layer still shows of the clip: visible[i + 1] for
    // window i, visible[0] for the desktop.
    m_stats = {};
    std::vector<ScreenRegion> visible(bottom_to_top.size() + 1);
    ScreenRegion open;
    open.add(clip);
    for (std::size_t i = bottom_to_top.size(); i-- > 0;) {
        visible[i + 1] = open;
        if (!open.is_empty() && !open.subtract(opaque_rect(bottom_to_top[i])))
            ++m_stats.cut_outs_refused;
    }
    visible[0] = open;

    for (const Rect& piece : visible[0]) {
        ++m_stats.pieces;
        m_stats.pixels += (long long)piece.width * piece.height;
        for (int y = piece.y; y < piece.bottom(); ++y)
            fill_row(target.row(y) + piece.x, piece.width, m_desktop_rows[y]);
    }
    for (std::size_t i = 0; i < bottom_to_top.size(); ++i) {
        Rect painted = FrameStyle::painted_bounds(bottom_to_top[i].rect);
        for (const Rect& piece : visible[i + 1]) {
            Rect part = piece.intersected(painted);
            if (part.is_empty())
                continue;
            ++m_stats.pieces;
            m_stats.pixels += (long long)part.width * part.height;
            draw_window(target, part, bottom_to_top[i]);
        }
    }
    if (pointer)
        draw_pointer(target, clip, *pointer);
}

void Compositor::draw_window(Image& target, const Rect& clip, const SceneWindow& window) const
{
    using S = FrameStyle;
    const Rect& c = window.rect;
    const FrameLook& look = window.active ? kActiveLook : kInactiveLook;
    Rect outer = S::outer_rect(c);

    // Drop shadow: a strip right of the frame and one below it.
    int off = S::kShadowOffset;
    darken_rect(target, clip, { outer.right(), outer.y + off, off, outer.height });
    darken_rect(target, clip, { outer.x + off, outer.bottom(), outer.width - off, off });

    fill(target, clip, { outer.x, outer.y, outer.width, 1 }, look.outline);
    fill(target, clip, { outer.x, outer.bottom() - 1, outer.width, 1 }, look.outline);
    fill(target, clip, { outer.x, outer.y + 1, 1, outer.height - 2 }, look.outline);
    fill(target, clip, { outer.right() - 1, outer.y + 1, 1, outer.height - 2 }, look.outline);

    Rect bar = S::title_bar_rect(c);
    for (int r = 0; r < bar.height; ++r)
        fill(target, clip, { bar.x, bar.y + r, bar.width, 1 },
            mix(look.title_top, look.title_bottom, r, bar.height - 1));
    fill(target, clip, { bar.x, c.y - S::kSeparator, bar.width, S::kSeparator }, look.separator);
    fill(target, clip, { c.x - S::kSide, c.y, S::kSide, c.height + S::kBottom }, look.side);
    fill(target, clip, { c.right(), c.y, S::kSide, c.height + S::kBottom }, look.side);
    fill(target, clip, { c.x, c.bottom(), c.width, S::kBottom }, look.side);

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

    Rect content = c.intersected(clip);
    if (!window.pixels)
        return;
    content = content.intersected({ c.x, c.y, window.store_width, window.store_height });
    for (int y = content.y; y < content.bottom(); ++y) {
        const uint32_t* src = window.pixels + static_cast<std::size_t>(y - c.y) * window.store_width
            + (content.x - c.x);
        copy_opaque(target.row(y) + content.x, src, content.width);
    }
}

void Compositor::draw_title(Image& target, const Rect& clip, const SceneWindow& window) const
{
    if (!m_font || window.title.empty())
        return;
    using S = FrameStyle;
    constexpr int gw = SystemFont::kGlyphWidth;
    constexpr int gh = SystemFont::kGlyphHeight;
    Rect area = S::title_text_rect(window.rect);
    Rect text_clip = clip.intersected(area);
    if (text_clip.is_empty())
        return;
    uint32_t color = (window.active ? kActiveLook : kInactiveLook).title_text;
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
    for (int y = 0; y < kPointerHeight; ++y) {
        for (int x = 0; x < kPointerWidth; ++x) {
            char c = kPointerShape[y][x];
            if (c == 'X')
                put(target, clip, p.x + x, p.y + y, kPointerOutline);
            else if (c == 'o')
                put(target, clip, p.x + x, p.y + y, kPointerFill);
        }
    }
}

} // namespace spawn::ws
