#pragma once

#include "common/Expected.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace spawn::ws {

// Guest path of the font the server draws window titles with.
inline constexpr const char* system_font_guest_path = "/res/fonts/NelvaRegular8x10.font";

// A bitmap font in the system's "!Fnt" file format: a 78-byte header (magic,
// glyph width, glyph height, 8 unused bytes, a 64-byte NUL-terminated name)
// then 256 glyphs of one little-endian 32-bit word per row, bit 0 leftmost.
class SystemFont {
public:
    static constexpr int glyph_width = 8;
    static constexpr int glyph_height = 10;
    static constexpr std::size_t header_size = 78;
    static constexpr std::size_t name_offset = 14;
    static constexpr std::size_t name_capacity = 64;
    static constexpr std::size_t file_size = header_size + 256 * glyph_height * 4;

    // Parses a whole font file, or says why it is none.
    static Expected<SystemFont> from_bytes(std::span<const uint8_t> bytes);
    static Expected<SystemFont> load_file(const std::filesystem::path& path);

    const std::string& name() const { return m_name; }
    uint32_t row(unsigned char ch, int row) const { return m_rows[ch * glyph_height + row]; }
    bool pixel(unsigned char ch, int x, int y) const { return (row(ch, y) >> x) & 1; }

private:
    std::string m_name;
    std::array<uint32_t, 256 * glyph_height> m_rows {};
};

} // namespace spawn::ws
