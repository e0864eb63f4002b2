#pragma once

#include <Rastel/Font.h>
#include <Tul/RetainPtr.h>

// An editable copy of a "!Fnt" file: the whole file image on the heap and a
// Font that draws straight from it, so every flipped pixel shows at once.
class GlyphSheet {
public:
    // Null when the file cannot be read whole or is no font.
    static GlyphSheet* load(const char* path);
    ~GlyphSheet();

    Font& font() { return *m_font; }
    RetainPtr<Font> font_ref() { return m_font.copy_ref(); }

    bool pixel(int glyph, int column, int row) const;
    void flip_pixel(int glyph, int column, int row);
    unsigned row_word(int glyph, int row) const;

    bool save(const char* path) const;

private:
    GlyphSheet(byte* data, RetainPtr<Font>&& font);

    byte* m_data { nullptr };
    RetainPtr<Font> m_font;
};
