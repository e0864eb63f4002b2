#pragma once

#include <Tul/Function.h>
#include <gui/GWidget.h>

class GlyphSheet;

// All 256 glyphs of the sheet in a 16 x 16 grid; a click selects one.
class GlyphGrid final : public GWidget {
public:
    static constexpr int cell_width = 10;
    static constexpr int cell_height = 12;

    GlyphGrid(GlyphSheet&, GWidget* parent);
    virtual ~GlyphGrid() override;

    int selected() const { return m_selected; }
    Tul::Function<void(int glyph)> on_select;

    virtual void paint_event(GPaintEvent&) override;
    virtual void mousedown_event(GMouseEvent&) override;

private:
    int m_selected { 'A' };
};

// One glyph magnified; a click on one of its pixels flips it.
class GlyphEditor final : public GWidget {
public:
    static constexpr int scale = 12;

    GlyphEditor(GlyphSheet&, GWidget* parent);
    virtual ~GlyphEditor() override;

    void set_glyph(int glyph);
    Tul::Function<void(int glyph, int column, int row)> on_flip;

    virtual void paint_event(GPaintEvent&) override;
    virtual void mousedown_event(GMouseEvent&) override;

private:
    GlyphSheet& m_sheet;
    int m_glyph { 'A' };
};

// One line of text: what the last action did (where the font was saved, or
// why it was not).
class StatusLine final : public GWidget {
public:
    static constexpr int capacity = 48;

    explicit StatusLine(GWidget* parent);
    virtual ~StatusLine() override;

    // Shows `first` then `second` (either may be empty).
    void set_text(const char* first, const char* second = "");
    const char* text() const { return m_text; }

    virtual void paint_event(GPaintEvent&) override;

private:
    char m_text[capacity + 1] {};
};
