#pragma once

#include "Geometry.h"
#include "Image.h"
#include "SystemFont.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace spawn::ws {

// One window as the compositor sees it: where its content goes and its pixels.
struct SceneWindow {
    Rect rect; // content rect, screen coordinates
    const uint32_t* pixels = nullptr; // first pixel of the backing store
    int store_width = 0; // backing store size (normally the rect's)
    int store_height = 0;
    std::string_view title;
    bool active = false;
};

// What the last composition drew, for the benchmark: how many rects, how
// many pixels they cover (each layer's visible part; a pixel over-drawn
// counts each time) and how many windows' cut-outs the visible-region
// bookkeeping could not hold, so that what lies below them was drawn too.
struct CompositionStats {
    int pieces = 0;
    long long pixels = 0;
    int cut_outs_refused = 0;
};

// Colours of a frame in one of its two looks (0xAARRGGBB).
struct FrameLook {
    uint32_t outline;
    uint32_t title_top; // title bar gradient, first row
    uint32_t title_bottom; // title bar gradient, last row
    uint32_t side; // side and bottom frame
    uint32_t separator; // line between title bar and content
    uint32_t title_text;
    uint32_t close_fill;
    uint32_t close_border;
    uint32_t close_cross;

    static const FrameLook& active();
    static const FrameLook& inactive();
};

// Builds the screen: desktop background, the windows bottom to top each with
// its drop shadow, frame, title bar and content, then the pointer on top.
// Window pixels are shown opaque: their alpha byte is ignored.
// Each layer draws only what the frames and contents above it leave visible,
// so a pixel is written about once however the windows overlap.
class Compositor {
public:
    Compositor(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    Rect bounds() const { return { 0, 0, m_width, m_height }; }
    // Empty until the first composition, which draws the whole screen: memory
    // nothing has drawn into is never touched.
    const Image& framebuffer() const { return m_screen; }
    // For what is drawn over the composed screen (paint flashing); the next
    // composition of a rect draws it afresh.
    Image& framebuffer_to_draw_over() { return m_screen; }
    uint32_t background_at(int x, int y) const;

    // Not owned; without a font titles are left out.
    void set_font(const SystemFont* font) { m_font = font; }

    // Recomposes `region` of the screen from scratch.
    void compose(const Rect& region, std::span<const SceneWindow> bottom_to_top,
        std::optional<Point> pointer);
    // Same, into another picture of the screen's size (screenshots without the pointer).
    void compose_into(Image& target, const Rect& region, std::span<const SceneWindow> bottom_to_top,
        std::optional<Point> pointer) const;

    const CompositionStats& last_stats() const { return m_stats; }
    // Off, every layer is drawn over all it paints, bottom to top: the plain
    // painter's algorithm, the picture culling must give (for tests).
    void set_culling(bool on) { m_culling = on; }

    // The pixels the pointer covers with its hot spot at p.
    static Rect pointer_rect(Point p);

private:
    void draw_window(Image& target, const Rect& clip, const SceneWindow& window) const;
    // `part`: inside both the content rect and the store.
    static void copy_content(Image& target, const Rect& part, const SceneWindow& window);
    void draw_title(Image& target, const Rect& clip, const SceneWindow& window) const;
    static void draw_pointer(Image& target, const Rect& clip, Point p);

    int m_width;
    int m_height;
    std::vector<uint32_t> m_desktop_rows; // the desktop: one colour per row
    Image m_screen;
    const SystemFont* m_font = nullptr;
    mutable CompositionStats m_stats;
    bool m_culling = true;
};

} // namespace spawn::ws
