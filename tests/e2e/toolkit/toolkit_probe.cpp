// A toolkit program for the end-to-end tests: one window at (50, 50), 300 by
// 60, with a focusable child at (60, 5) of 50 by 50 that tracks the cursor
// while a button is held, and a second window at (500, 400). Every event a widget or the window
// receives is printed as one "probe" line; closing the window ends the program with 0.

#include <gui/GEvent.h>
#include <gui/GEventLoop.h>
#include <gui/GWidget.h>
#include <gui/GWindow.h>
#include <stdarg.h>
#include <stdio.h>

namespace {

const char* button_name(GMouseButton button)
{
    switch (button) {
    case GMouseButton::None:
        return "none";
    case GMouseButton::Left:
        return "left";
    case GMouseButton::Right:
        return "right";
    case GMouseButton::Middle:
        return "middle";
    }
    return "?";
}

// Each line goes out at once: the test reads them while the program runs.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    fflush(stdout);
}

class ProbeWidget : public GWidget {
public:
    ProbeWidget(const char* name, GWidget* parent, bool focusable)
        : GWidget(parent)
        , m_name(name)
        , m_focusable(focusable)
    {
    }

    bool accepts_focus() const override { return m_focusable; }

    void mousedown_event(GMouseEvent& event) override
    {
        print_mouse("down", event);
        if (m_focusable)
            set_global_cursor_tracking(true);
    }
    void mouseup_event(GMouseEvent& event) override
    {
        print_mouse("up", event);
        if (m_focusable)
            set_global_cursor_tracking(false);
    }
    void mousemove_event(GMouseEvent& event) override { print_mouse("move", event); }
    void keydown_event(GKeyEvent& event) override { print_key("keydown", event); }
    void keyup_event(GKeyEvent& event) override { print_key("keyup", event); }
    void focusin_event(GEvent&) override { say("probe %s focusin\n", m_name); }
    void focusout_event(GEvent&) override { say("probe %s focusout\n", m_name); }

private:
    void print_mouse(const char* what, GMouseEvent& event)
    {
        say("probe %s %s %d %d %s %u\n", m_name, what, event.x(), event.y(),
            button_name(event.button()), event.buttons());
    }
    void print_key(const char* what, GKeyEvent& event)
    {
        say("probe %s %s key %d text %s mods %d%d%d\n", m_name, what, event.key(),
            event.text().is_null() ? "(null)" : event.text().characters(), event.modifier0(),
            event.modifier1(), event.modifier2());
    }

    const char* m_name;
    bool m_focusable;
};

class ProbeWindow : public GWindow {
public:
    explicit ProbeWindow(const char* name)
        : m_name(name)
    {
    }
    void event(GEvent& event) override
    {
        switch (event.type()) {
        case GEvent::WindowActivated:
            say("probe %s activated\n", m_name);
            break;
        case GEvent::WindowDeactivated:
            say("probe %s deactivated\n", m_name);
            break;
        case GEvent::WindowCloseRequest:
            say("probe %s close\n", m_name);
            break;
        default:
            break;
        }
        GWindow::event(event);
    }

private:
    const char* m_name;
};

} // namespace

int main(int, char**)
{
    GEventLoop loop;
    auto* window = new ProbeWindow("window");
    window->set_title("Toolkit probe");
    window->set_rect({ 50, 50, 300, 60 });
    auto* main_widget = new ProbeWidget("main", nullptr, false);
    window->set_main_widget(main_widget);
    auto* child = new ProbeWidget("child", main_widget, true);
    child->set_relative_rect({ 60, 5, 50, 50 });
    child->set_background_color(Color(0x20, 0x40, 0x80));
    window->set_exit_loop_on_close(true);
    window->show();
    // A second window without widgets, to move the activation to and back.
    auto* other = new ProbeWindow("other");
    other->set_title("Other");
    other->set_rect({ 500, 400, 100, 100 });
    other->show();
    int code = loop.exec();
    say("probe exit %d\n", code);
    return code;
}
