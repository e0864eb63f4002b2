/*
 * Loads a font file into memory, reads and flips single pixels in it and writes it back. load
 * accepts a file only if Font::file_size bytes can be read and Font takes them; the sheet then
 * owns the buffer. pixel, flip_pixel and save work on these same bytes, so save stores earlier
 * flips.
 */
#include "GlyphSheet.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

// Reads exactly count bytes; false on a short file or a failed read.
bool read_all(int fd, byte* into, size_t count)
{
    while (count > 0) {
        ssize_t n = read(fd, into, count);
        // A result of 0 is the end of the file, which here means it was too short.
        if (n <= 0)
            return false;
        into += n;
        count -= size_t(n);
    }
    return true;
}

} // namespace

GlyphSheet* GlyphSheet::load(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    auto* data = new byte[Font::file_size];
    bool complete = read_all(fd, data, Font::file_size);
    close(fd);
    auto font = complete ? Font::load_from_memory(data) : nullptr;
    if (!font) {
        // No sheet exists yet to own the buffer, so it is freed here.
        delete[] data;
        return nullptr;
    }
    return new GlyphSheet(data, Tul::move(font));
}

GlyphSheet::GlyphSheet(byte* data, RetainPtr<Font>&& font)
    : m_data(data)
    , m_font(Tul::move(font))
{
}

GlyphSheet::~GlyphSheet()
{
    // The font was made from m_data, so the sheet drops its reference before freeing the bytes.
    m_font = nullptr;
    delete[] m_data;
}

// Row words are little-endian with bit 0 the leftmost pixel.
static size_t row_offset(int glyph, int row)
{
    return Font::header_size + (size_t(glyph) * Font::error_glyph_height + size_t(row)) * 4;
}

unsigned GlyphSheet::row_word(int glyph, int row) const
{
    const byte* bytes = m_data + row_offset(glyph, row);
    return unsigned(bytes[0]) | unsigned(bytes[1]) << 8 | unsigned(bytes[2]) << 16
        | unsigned(bytes[3]) << 24;
}

bool GlyphSheet::pixel(int glyph, int column, int row) const
{
    return row_word(glyph, row) & (1u << column);
}

void GlyphSheet::flip_pixel(int glyph, int column, int row)
{
    // Column 10 is bit 2 of byte 1, the same pixel as bit 10 of the word row_word builds.
    m_data[row_offset(glyph, row) + size_t(column / 8)] ^= byte(1u << (column % 8));
}

bool GlyphSheet::save(const char* path) const
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const byte* from = m_data;
    size_t left = Font::file_size;
    while (left > 0) {
        ssize_t n = write(fd, from, left);
        if (n <= 0)
            break;
        from += n;
        left -= size_t(n);
    }
    // close comes first so that the descriptor is released even after a failed write.
    return close(fd) == 0 && left == 0;
}
