#pragma once

#include "LineText.h"

#include <gui/GWidget.h>
#include <gui/GWindow.h>

// The last lines of what the probe saw, newest at the bottom.
class EventLog final : public GWidget {
public:
    static constexpr int lines = 14;

    explicit EventLog(GWidget* parent);
    virtual ~EventLog() override;

    // Also written to the debug console, so what the probe sees can be read
    // without a screen. A pointer move replaces a move logged just before it.
    void add(const LineText& line, bool is_move = false);

    virtual void paint_event(GPaintEvent&) override;

private:
    LineText m_lines[lines];
    bool m_last_is_move { false };
};

// The window: every event it receives goes into the log before the toolkit
// routes it to the widgets.
class ProbeWindow final : public GWindow {
public:
    ProbeWindow() = default;
    virtual ~ProbeWindow() override;

    void set_log(EventLog* log) { m_log = log; }
    virtual void event(GEvent&) override;

private:
    EventLog* m_log { nullptr };
};

// A one-line text field: takes the focus on a click, shows what is typed,
// reports its focus changes.
class TextField final : public GWidget {
public:
    TextField(EventLog&, GWidget* parent);
    virtual ~TextField() override;

    virtual bool accepts_focus() const override { return true; }
    virtual void paint_event(GPaintEvent&) override;
    virtual void keydown_event(GKeyEvent&) override;
    virtual void focusin_event(GEvent&) override;
    virtual void focusout_event(GEvent&) override;

private:
    EventLog& m_log;
    LineText m_text;
};

// The time of day, ticking on a toolkit timer.
class ClockLabel final : public GWidget {
public:
    explicit ClockLabel(GWidget* parent);
    virtual ~ClockLabel() override;

    virtual void paint_event(GPaintEvent&) override;
    virtual void timer_event(GTimerEvent&) override;

private:
    int m_ticks { 0 };
};
