#pragma once

// Small files and font images the graphics tests build for themselves.

#include <Rastel/Font.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace Fixtures {

// Writes a whole file under the root's /tmp; false when it could not.
inline bool write_file(const char* path, const void* data, size_t length)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return close(fd) == 0 && done == length;
}

// A complete "!Fnt" image: 8 x 10 unless asked otherwise, named `name`, and
// glyph c's row r the word (c << 8 | r) unless set afterwards.
class FontImage {
public:
    explicit FontImage(const char* name = "Fixture", uint8_t width = 8, uint8_t height = 10)
    {
        memset(m_bytes, 0, sizeof(m_bytes));
        memcpy(m_bytes, "!Fnt", 4);
        m_bytes[4] = width;
        m_bytes[5] = height;
        memcpy(m_bytes + 6, "\x11\x22\x33\x44\x55\x66\x77\x88", 8); // never read
        size_t length = strlen(name);
        memcpy(m_bytes + Font::name_offset, name, length < 63 ? length : 63);
        for (int c = 0; c < 256; ++c)
            for (int r = 0; r < 10; ++r)
                set_row(c, r, uint32_t(c) << 8 | uint32_t(r));
    }

    void set_row(int c, int r, uint32_t word)
    {
        memcpy(m_bytes + Font::header_size + (c * 10 + r) * 4, &word, 4);
    }
    void set_glyph(char c, uint32_t word)
    {
        for (int r = 0; r < 10; ++r)
            set_row(uint8_t(c), r, word);
    }

    uint8_t* bytes() { return m_bytes; }
    const uint8_t* bytes() const { return m_bytes; }
    static constexpr size_t size = Font::file_size;

private:
    // Room for the whole mapping a loader makes, so reads past the file stay inside.
    alignas(4) uint8_t m_bytes[Font::mapping_size];
};

// Deterministic pseudo-random numbers for the mutation tests.
class Random {
public:
    explicit Random(uint32_t seed)
        : m_state(seed)
    {
    }
    uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    uint32_t below(uint32_t bound) { return next() % bound; }

private:
    uint32_t m_state;
};

} // namespace Fixtures
