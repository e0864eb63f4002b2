#pragma once

#include <Rastel/CharacterBitmap.h>
#include <Tul/RetainPtr.h>
#include <Tul/Retainable.h>
#include <Tul/TulString.h>
#include <stddef.h>
#include <stdint.h>

typedef uint8_t byte;

// A bitmap font of 8 x 10 glyphs, one 32-bit row word per glyph row (bit 0
// is the leftmost pixel), read straight out of a "!Fnt" file image.
class Font : public Retainable<Font> {
public:
    static constexpr byte error_glyph_width = 8;
    static constexpr byte error_glyph_height = 10;

    // Header: magic, glyph width and height, 8 unused bytes, a 64-byte
    // NUL-terminated name; the glyph rows follow unaligned.
    static constexpr size_t header_size = 78;
    static constexpr size_t name_offset = 14;
    static constexpr size_t name_capacity = 64;
    static constexpr size_t file_size = header_size + 256 * error_glyph_height * 4;
    // The loader maps this much of a font file.
    static constexpr size_t mapping_size = 0x3000;

    // Loaded from /res/fonts/NelvaRegular8x10.font on first use, kept for good.
    static Font& default_font();

    static RetainPtr<Font> load_from_file(const String& path);
    // data must hold a whole file of file_size bytes.
    static RetainPtr<Font> load_from_memory(const byte* data);

    Font(const String& name, unsigned int* rows, byte glyph_width, byte glyph_height);
    ~Font();

    const String& name() const { return m_name; }
    byte glyph_width() const { return m_glyph_width; }
    byte glyph_height() const { return m_glyph_height; }

    // The rows sit at odd addresses inside the file: read them with
    // read_row, never by dereferencing.
    const unsigned int* glyph_rows(char ch) const
    {
        return m_rows + static_cast<unsigned char>(ch) * m_glyph_height;
    }
    unsigned int glyph_row(char ch, int row) const
    {
        auto* bytes = reinterpret_cast<const byte*>(m_rows)
            + (static_cast<unsigned char>(ch) * m_glyph_height + row) * sizeof(unsigned int);
        unsigned int word;
        __builtin_memcpy(&word, bytes, sizeof(word));
        return word;
    }

    const CharacterBitmap* error_bitmap() const { return m_error_bitmap.ptr(); }

private:
    String m_name;
    unsigned int* m_rows { nullptr };
    RetainPtr<CharacterBitmap> m_error_bitmap;
    byte m_glyph_width { 0 };
    byte m_glyph_height { 0 };
};
