#pragma once

#include <Rastel/GraphicsBitmap.h>
#include <Tul/Function.h>
#include <Tul/RetainPtr.h>
#include <Tul/TulString.h>
#include <gui/GWidget.h>

// A push button: a bevelled face with an optional icon and caption, shown
// pressed while the left button is held over it, that follows the cursor
// outside its rect and reports one click per press and release over it.
class GButton : public GWidget {
public:
    explicit GButton(GWidget* parent);
    virtual ~GButton() override;

    Tul::Function<void(GButton&)> on_click;

    String caption() const { return m_caption; }
    // Only stores the caption: it asks for no repaint, as set_icon.
    void set_caption(String&& caption) { m_caption = Tul::move(caption); }

    GraphicsBitmap* icon() const { return m_icon.ptr(); }
    void set_icon(RetainPtr<GraphicsBitmap>&& icon) { m_icon = Tul::move(icon); }

    bool is_being_pressed() const { return m_being_pressed; }
    bool is_tracking_cursor() const { return m_tracking_cursor; }

    virtual const char* class_name() const override { return "GButton"; }
    virtual void paint_event(GPaintEvent&) override;
    virtual void mousemove_event(GMouseEvent&) override;
    virtual void mousedown_event(GMouseEvent&) override;
    virtual void mouseup_event(GMouseEvent&) override;

private:
    String m_caption;
    RetainPtr<GraphicsBitmap> m_icon;
    bool m_being_pressed { false };
    bool m_tracking_cursor { false };
};
