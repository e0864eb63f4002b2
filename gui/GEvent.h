#pragma once

#include <Rastel/Rect.h>
#include <Tul/TulString.h>
#include <stdint.h>

class GEventLoop;

// Heap-allocated toolkit events. The type numbers are fixed: every switch in
// the toolkit depends on them.
class GEvent {
public:
    enum Type : uint32_t {
        Invalid = 0,
        Quit = 1,
        Show = 2,
        Hide = 3,
        Paint = 4,
        MouseMove = 5,
        MouseDown = 6,
        MouseUp = 7,
        KeyDown = 8,
        KeyUp = 9,
        Timer = 10,
        DeferredDestroy = 11,
        WindowDeactivated = 12,
        WindowActivated = 13,
        FocusIn = 14,
        FocusOut = 15,
        WindowCloseRequest = 16,
    };

    explicit GEvent(Type type)
        : m_type(type)
    {
    }
    virtual ~GEvent() { }

    Type type() const { return m_type; }

private:
    Type m_type { Invalid };
};

// The window server's own button values.
enum class GMouseButton : uint8_t {
    None = 0,
    Left = 1,
    Right = 2,
    Middle = 4,
};

class GPaintEvent final : public GEvent {
public:
    explicit GPaintEvent(const Rect& rect)
        : GEvent(GEvent::Paint)
        , m_rect(rect)
    {
    }

    const Rect& rect() const { return m_rect; }

private:
    Rect m_rect;
};

class GKeyEvent final : public GEvent {
public:
    GKeyEvent(Type type, int key)
        : GEvent(type)
        , m_key(key)
    {
    }

    int key() const { return m_key; }
    const String& text() const { return m_text; }

    // Bits 0, 1 and 2 of the window server's modifier byte.
    bool modifier0() const { return m_modifier0; }
    bool modifier1() const { return m_modifier1; }
    bool modifier2() const { return m_modifier2; }

private:
    // The loop fills the flags and the text in after construction.
    friend class GEventLoop;

    int m_key { 0 };
    bool m_modifier0 { false };
    bool m_modifier1 { false };
    bool m_modifier2 { false };
    String m_text;
};

class GMouseEvent final : public GEvent {
public:
    GMouseEvent(Type type, const Point& position, uint32_t buttons, GMouseButton button)
        : GEvent(type)
        , m_position(position)
        , m_buttons(buttons)
        , m_button(button)
    {
    }

    Point position() const { return m_position; }
    int x() const { return m_position.x(); }
    int y() const { return m_position.y(); }
    uint32_t buttons() const { return m_buttons; }
    GMouseButton button() const { return m_button; }

private:
    Point m_position;
    uint32_t m_buttons { 0 };
    GMouseButton m_button { GMouseButton::None };
};

class GTimerEvent final : public GEvent {
public:
    explicit GTimerEvent(int timer_id)
        : GEvent(GEvent::Timer)
        , m_timer_id(timer_id)
    {
    }

    int timer_id() const { return m_timer_id; }

private:
    int m_timer_id { 0 };
};

// Named by the widget's show and hide handlers; nothing creates them yet.
class GShowEvent final : public GEvent {
public:
    GShowEvent()
        : GEvent(GEvent::Show)
    {
    }
};

class GHideEvent final : public GEvent {
public:
    GHideEvent()
        : GEvent(GEvent::Hide)
    {
    }
};
