/*
 * Draws a font sheet as a grid of glyphs, one glyph enlarged for editing, and a line of status
 * text. A click becomes a cell, changes the state, asks for a repaint with update() and then calls
 * the callback, if one is set. Grid and editor do not know each other: they draw from the same
 * sheet, and the callbacks keep them in step.
 */
#include "GlyphWidgets.h"
#include "GlyphSheet.h"

#include <Rastel/Painter.h>

static constexpr int s_glyph_width = Font::error_glyph_width;
static constexpr int s_glyph_height = Font::error_glyph_height;

GlyphGrid::GlyphGrid(GlyphSheet& sheet, GWidget* parent)
    : GWidget(parent)
{
    // Painted whole by paint_event; the painter's fill would only flash red.
    set_fill_with_background_color(false);
    set_font(sheet.font_ref());
    // Neighbouring cells share a border line, and one more pixel closes the last: 16 * 10 + 1 =
    // 161 wide, 16 * 12 + 1 = 193 high.
    resize({ 16 * cell_width + 1, 16 * cell_height + 1 });
}

GlyphGrid::~GlyphGrid()
{
}

void GlyphGrid::paint_event(GPaintEvent&)
{
    Painter painter(*this);
    painter.fill_rect({ 0, 0, width(), height() }, Color::White);
    for (int glyph = 0; glyph < 256; ++glyph) {
        // Glyph 65 is at column 1, row 4, so x = 10 and y = 48.
        int x = glyph % 16 * cell_width;
        int y = glyph / 16 * cell_height;
        if (glyph == m_selected)
            painter.fill_rect({ x, y, cell_width + 1, cell_height + 1 }, Color(255, 220, 120));
        painter.draw_glyph({ x + 1, y + 1 }, char(glyph), Color::Black);
    }
    painter.draw_rect({ 0, 0, width(), height() }, Color::DarkGray);
}

void GlyphGrid::mousedown_event(GMouseEvent& event)
{
    int column = event.x() / cell_width;
    int row = event.y() / cell_height;
    // The signs are tested on the coordinates, since division rounds toward zero: x = -5 gives
    // column 0. The closing border at x = 160 gives column 16 and is refused.
    if (event.x() < 0 || event.y() < 0 || column > 15 || row > 15)
        return;
    m_selected = row * 16 + column;
    update();
    if (on_select)
        on_select(m_selected);
}

GlyphEditor::GlyphEditor(GlyphSheet& sheet, GWidget* parent)
    : GWidget(parent)
    , m_sheet(sheet)
{
    set_fill_with_background_color(false);
    resize({ s_glyph_width * scale + 1, s_glyph_height * scale + 1 });
}

GlyphEditor::~GlyphEditor()
{
}

void GlyphEditor::set_glyph(int glyph)
{
    m_glyph = glyph;
    update();
}

void GlyphEditor::paint_event(GPaintEvent&)
{
    Painter painter(*this);
    for (int row = 0; row < s_glyph_height; ++row) {
        for (int column = 0; column < s_glyph_width; ++column) {
            // Frames overlap by one pixel: column 0 covers x 0 to 12, column 1 starts at 12.
            Rect cell { column * scale, row * scale, scale + 1, scale + 1 };
            painter.fill_rect(cell, Color(200, 200, 210));
            Color ink = m_sheet.pixel(m_glyph, column, row) ? Color(20, 20, 60) : Color::White;
            painter.fill_rect(cell.shrunken(2, 2), ink);
        }
    }
}

void GlyphEditor::mousedown_event(GMouseEvent& event)
{
    int column = event.x() / scale;
    int row = event.y() / scale;
    if (event.x() < 0 || event.y() < 0 || column >= s_glyph_width || row >= s_glyph_height)
        return;
    m_sheet.flip_pixel(m_glyph, column, row);
    update();
    if (on_flip)
        on_flip(m_glyph, column, row);
}

StatusLine::StatusLine(GWidget* parent)
    : GWidget(parent)
{
}

StatusLine::~StatusLine()
{
}

void StatusLine::set_text(const char* first, const char* second)
{
    const char* parts[] = { first, second };
    int length = 0;
    // Text past the capacity is cut: after the 11 characters of "Not saved: ", 37 of the 48 are
    // left.
    for (const char* part : parts)
        for (; *part && length < capacity; ++part)
            m_text[length++] = *part;
    m_text[length] = '\0';
    update();
}

void StatusLine::paint_event(GPaintEvent&)
{
    Painter painter(*this);
    painter.fill_rect({ 0, 0, width(), height() }, background_color());
    int glyph_width = font().glyph_width();
    for (int i = 0; m_text[i]; ++i)
        painter.draw_glyph({ i * glyph_width, 1 }, m_text[i], foreground_color());
}
