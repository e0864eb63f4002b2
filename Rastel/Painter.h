#pragma once

#include <Rastel/Color.h>
#include <Rastel/GraphicsBitmap.h>
#include <Rastel/Rect.h>
#include <Tul/RetainPtr.h>
#include <Tul/TulString.h>

class Font;
class GWidget;
class GWindow;

// Draws for one widget straight into its window's backing store, in the
// widget's own coordinates: every operation is moved by the widget's place
// in the window and clipped to the widget and the window. Made on a paint
// handler's stack; holds the backing store until it is destroyed.
class Painter {
public:
    enum class DrawOp {
        Copy = 0,
        Xor = 1,
    };

    enum class TextAlignment {
        TopLeft = 0,
        CenterLeft = 1,
        Center = 2,
        CenterRight = 3,
    };

    explicit Painter(GWidget&);
    ~Painter();

    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    DrawOp draw_op() const { return m_draw_op; }
    void set_draw_op(DrawOp op) { m_draw_op = op; }

    Point translation() const { return m_translation; }
    Rect clip_rect() const { return m_clip_rect; }

    void fill_rect(const Rect&, Color);
    void fill_rect_with_draw_op(const Rect&, Color);
    void fill_rect_with_gradient(const Rect&, Color start, Color end);
    void draw_rect(const Rect&, Color, bool rough = false);
    void draw_glyph(const Point&, char, Color);
    void draw_text(const Rect&, const String&, TextAlignment, Color);
    void draw_line(const Point&, const Point&, Color);
    void blit_with_alpha(const Point&, const GraphicsBitmap&, const Rect& src_rect);

private:
    void set_pixel_with_draw_op(unsigned int& pixel, Color);

    const Font* m_font { nullptr };
    Point m_translation;
    Rect m_clip_rect;
    RetainPtr<GraphicsBitmap> m_target;
    GWindow* m_window { nullptr };
    int m_backing_store_id { 0 };
    DrawOp m_draw_op { DrawOp::Copy };
};
