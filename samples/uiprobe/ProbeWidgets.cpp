/*
 * Turns the events a window receives into lines of text and paints them, with a text field and a
 * clock as further widgets to watch. ProbeWindow::event describes an event and hands the line to
 * EventLog::add, which prints it, stores it and asks for a repaint; only then does GWindow::event
 * handle the event itself. The text field holds a reference to the same log, which must exist as
 * long as the field reports focus changes. The widgets keep what they show in members, call
 * update() when it changes and redraw their whole area in paint_event.
 */
#include "ProbeWidgets.h"

#include <Rastel/Font.h>
#include <Rastel/Painter.h>
#include <stdio.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int key_backspace = 3;

// Returns string literals, so the pointer stays valid after the call; a type without a case here
// reads as "Other".
const char* type_name(GEvent::Type type)
{
    switch (type) {
    case GEvent::Paint:
        return "Paint";
    case GEvent::MouseMove:
        return "MouseMove";
    case GEvent::MouseDown:
        return "MouseDown";
    case GEvent::MouseUp:
        return "MouseUp";
    case GEvent::KeyDown:
        return "KeyDown";
    case GEvent::KeyUp:
        return "KeyUp";
    case GEvent::Timer:
        return "Timer";
    case GEvent::DeferredDestroy:
        return "DeferredDestroy";
    case GEvent::WindowActivated:
        return "WindowActivated";
    case GEvent::WindowDeactivated:
        return "WindowDeactivated";
    case GEvent::FocusIn:
        return "FocusIn";
    case GEvent::FocusOut:
        return "FocusOut";
    case GEvent::WindowCloseRequest:
        return "WindowCloseRequest";
    default:
        return "Other";
    }
}

// Advances by one fixed glyph width per character: with glyphs 8 wide, the third character starts
// at x + 16. Nothing is clipped or wrapped here.
void draw_line_text(Painter& painter, const Font& font, int x, int y, const char* text, Color color)
{
    for (int i = 0; text[i]; ++i)
        painter.draw_glyph({ x + i * font.glyph_width(), y }, text[i], color);
}

} // namespace

EventLog::EventLog(GWidget* parent)
    : GWidget(parent)
{
    // paint_event fills the whole widget itself.
    set_fill_with_background_color(false);
}

EventLog::~EventLog()
{
}

void EventLog::add(const LineText& line, bool is_move)
{
    dbgprintf("uiprobe(%d) %s\n", int(getpid()), line.characters());
    // A move directly after a move skips the shift and overwrites the bottom line, so a long drag
    // of the pointer does not push the other events out of the log.
    if (!(is_move && m_last_is_move)) {
        for (int i = 0; i + 1 < lines; ++i)
            m_lines[i] = m_lines[i + 1];
    }
    m_lines[lines - 1] = line;
    m_last_is_move = is_move;
    update();
}

void EventLog::paint_event(GPaintEvent&)
{
    Painter painter(*this);
    painter.fill_rect({ 0, 0, width(), height() }, Color::White);
    painter.draw_rect({ 0, 0, width(), height() }, Color::DarkGray);
    for (int i = 0; i < lines; ++i)
        draw_line_text(painter, font(), 3, 3 + i * font().glyph_height(), m_lines[i].characters(),
            i == lines - 1 ? Color::Black : Color::DarkGray);
}

ProbeWindow::~ProbeWindow()
{
}

void ProbeWindow::event(GEvent& event)
{
    // Paints are left out: logging one would ask for the next.
    if (m_log && event.type() != GEvent::Paint) {
        LineText line;
        line << type_name(event.type());
        switch (event.type()) {
        case GEvent::MouseMove:
        case GEvent::MouseDown:
        case GEvent::MouseUp: {
            // The event's type decides which class it is, so this cast holds only under the three
            // mouse cases.
            auto& mouse = static_cast<GMouseEvent&>(event);
            line << " at " << mouse.x() << "," << mouse.y() << " button " << int(mouse.button())
                 << " buttons " << int(mouse.buttons());
            break;
        }
        case GEvent::KeyDown:
        case GEvent::KeyUp: {
            auto& key = static_cast<GKeyEvent&>(event);
            line << " key " << key.key() << " text ";
            // A key without text gives '\0', which fails the printable test below and is logged as
            // "-", as are control characters.
            char text[2] = { key.text().is_null() ? '\0' : key.text()[0], '\0' };
            line << (text[0] >= ' ' && text[0] <= '~' ? text : "-");
            line << " modifiers " << (key.modifier0() ? "S" : "-") << (key.modifier1() ? "C" : "-")
                 << (key.modifier2() ? "A" : "-");
            break;
        }
        default:
            break;
        }
        m_log->add(line, event.type() == GEvent::MouseMove);
    }
    GWindow::event(event);
}

TextField::TextField(EventLog& log, GWidget* parent)
    : GWidget(parent)
    , m_log(log)
{
    set_fill_with_background_color(false);
}

TextField::~TextField()
{
}

void TextField::paint_event(GPaintEvent&)
{
    Painter painter(*this);
    painter.fill_rect({ 0, 0, width(), height() }, Color::White);
    painter.draw_rect({ 0, 0, width(), height() }, is_focused() ? Color::Blue : Color::DarkGray);
    int y = height() / 2 - font().glyph_height() / 2;
    draw_line_text(painter, font(), 4, y, m_text.characters(), Color::Black);
    // The caret is a bar one pixel wide just after the last character; it starts at the same left
    // offset of 4 as the text.
    if (is_focused())
        painter.fill_rect(
            { 4 + m_text.length() * font().glyph_width(), y, 1, font().glyph_height() },
            Color::Black);
}

void TextField::keydown_event(GKeyEvent& event)
{
    char character = event.text().is_null() ? 0 : event.text()[0];
    // LineText can only append, so a backspace builds a new line from all but the last character.
    // The zeroed buffer ends the copy, and an empty field stays empty.
    if (event.key() == key_backspace || character == '\b') {
        LineText shorter;
        char kept[LineText::capacity + 1] {};
        for (int i = 0; i + 1 < m_text.length(); ++i)
            kept[i] = m_text.characters()[i];
        shorter << kept;
        // The limit follows the field's width at 8 pixels a character: a field 200 wide takes 200
        // / 8 - 2 = 23 characters.
        m_text = shorter;
    } else if (character >= ' ' && character <= '~' && m_text.length() < width() / 8 - 2) {
        char text[2] = { character, '\0' };
        m_text << text;
    } else {
        return;
    }
    update();
}

void TextField::focusin_event(GEvent&)
{
    LineText line;
    m_log.add(line << "FocusIn text field");
}

void TextField::focusout_event(GEvent&)
{
    LineText line;
    m_log.add(line << "FocusOut text field");
}

ClockLabel::ClockLabel(GWidget* parent)
    : GWidget(parent)
{
    set_fill_with_background_color(false);
    start_timer(1000);
}

ClockLabel::~ClockLabel()
{
}

void ClockLabel::timer_event(GTimerEvent&)
{
    ++m_ticks;
    update();
}

void ClockLabel::paint_event(GPaintEvent&)
{
    timeval now {};
    gettimeofday(&now, nullptr);
    // Seconds since midnight UTC: 45296 gives 45296 / 3600 = 12, 45296 / 60 % 60 = 34 and 45296 %
    // 60 = 56, shown as 12:34:56.
    int seconds = int(now.tv_sec % 86400);
    auto two = [](LineText& line, int value) {
        if (value < 10)
            line << "0";
        line << value;
    };
    LineText line;
    two(line, seconds / 3600);
    line << ":";
    two(line, seconds / 60 % 60);
    line << ":";
    two(line, seconds % 60);
    line << " UTC, tick " << m_ticks;
    Painter painter(*this);
    painter.fill_rect({ 0, 0, width(), height() }, Color::LightGray);
    draw_line_text(painter, font(), 0, height() / 2 - font().glyph_height() / 2, line.characters(),
        Color::Black);
}
