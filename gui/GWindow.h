#pragma once

#include <Rastel/Rect.h>
#include <Tul/HashMap.h>
#include <Tul/TulString.h>
#include <Tul/WeakPtr.h>
#include <gui/GObject.h>

class GWidget;

// The toolkit's handle of one window-server window. It keeps its rect and
// title while not shown, owns its main widget and routes events to widgets.
class GWindow : public GObject {
public:
    explicit GWindow(GObject* parent = nullptr);
    virtual ~GWindow() override;

    static GWindow* from_window_id(int window_id);

    int window_id() const { return m_window_id; }
    bool is_active() const { return m_is_active; }

    void show();
    void hide();
    void close();

    String title() const { return m_title; }
    void set_title(String&& title);

    Rect rect() const;
    void set_rect(const Rect& rect);
    int width() const { return rect().width(); }
    int height() const { return rect().height(); }

    // A rect with width and height 0 stands for the whole window.
    void update(const Rect& rect = Rect());

    virtual void event(GEvent&) override;

    GWidget* main_widget() const { return m_main_widget; }
    void set_main_widget(GWidget* widget);

    GWidget* focused_widget() const { return m_focused_widget; }
    void set_focused_widget(GWidget* widget);

    GWidget* global_cursor_tracking_widget() const;
    void set_global_cursor_tracking_widget(GWidget* widget);

    bool exit_loop_on_close() const { return m_exit_loop_on_close; }
    void set_exit_loop_on_close(bool exit_loop_on_close)
    {
        m_exit_loop_on_close = exit_loop_on_close;
    }

private:
    int m_window_id { 0 };
    bool m_is_active { false };
    GWidget* m_main_widget { nullptr };
    GWidget* m_focused_widget { nullptr };
    WeakPtr<GWidget> m_global_cursor_tracking_widget;
    Rect m_rect { 100, 400, 140, 140 };
    String m_title { "GWindow" };
    bool m_exit_loop_on_close { false };
};
