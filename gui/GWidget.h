#pragma once

#include <Rastel/Color.h>
#include <Rastel/Rect.h>
#include <Tul/RetainPtr.h>
#include <gui/GEvent.h>
#include <gui/GObject.h>

class Font;
class GWindow;

// Everything drawn inside a window: a rect in its parent's coordinates that
// dispatches each event to one handler per type and paints its background
// and then its children.
class GWidget : public GObject {
public:
    struct HitTestResult {
        GWidget* widget { nullptr };
        int local_x { 0 };
        int local_y { 0 };
    };

    explicit GWidget(GWidget* parent = nullptr);
    virtual ~GWidget() override;

    virtual const char* class_name() const override { return "GWidget"; }
    virtual void event(GEvent&) override;

    virtual void paint_event(GPaintEvent&);
    virtual void show_event(GShowEvent&);
    virtual void hide_event(GHideEvent&);
    virtual void keydown_event(GKeyEvent&);
    virtual void keyup_event(GKeyEvent&);
    virtual void mousemove_event(GMouseEvent&);
    virtual void mousedown_event(GMouseEvent&);
    virtual void mouseup_event(GMouseEvent&);
    virtual void focusin_event(GEvent&);
    virtual void focusout_event(GEvent&);
    virtual bool accepts_focus() const { return false; }

    Rect relative_rect() const { return m_relative_rect; }
    void set_relative_rect(const Rect& rect);
    void move_to(const Point& point);
    void move_to(int x, int y) { move_to(Point(x, y)); }
    void resize(const Size& size);
    int width() const { return m_relative_rect.width(); }
    int height() const { return m_relative_rect.height(); }
    // The rect in its window's coordinates: moved by the places of its
    // ancestors below the main widget, which sits at the window's origin.
    Rect window_relative_rect() const;

    // The window of the tree's root widget; null when it has none.
    GWindow* window();
    const GWindow* window() const { return const_cast<GWidget*>(this)->window(); }
    void set_window(GWindow* window);

    Font& font() const { return *m_font; }
    // Null selects the default font.
    void set_font(RetainPtr<Font>&& font);

    Color background_color() const { return m_background_color; }
    void set_background_color(Color color) { m_background_color = color; }
    Color foreground_color() const { return m_foreground_color; }
    void set_foreground_color(Color color) { m_foreground_color = color; }

    bool fill_with_background_color() const { return m_fill_with_background_color; }
    void set_fill_with_background_color(bool fill) { m_fill_with_background_color = fill; }

    bool has_pending_paint() const { return m_has_pending_paint; }

    // Asks the window for one repaint of the widget's rect (in window
    // coordinates) until it is painted.
    void update();

    void set_focus(bool focus);
    bool is_focused() const;

    void set_global_cursor_tracking(bool enabled);

    // x and y in this widget's coordinates.
    HitTestResult hit_test(int x, int y);

private:
    GWindow* m_window { nullptr };
    Rect m_relative_rect;
    Color m_background_color;
    Color m_foreground_color;
    RetainPtr<Font> m_font;
    bool m_has_pending_paint { false };
    bool m_fill_with_background_color { true };
};
