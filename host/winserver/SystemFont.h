#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace spawn::ws {

// Guest path of the font the server draws window titles with.
inline constexpr const char* kSystemFontGuestPath = "/res/fonts/NelvaRegular8x10.font";

// A bitmap font in the system's "!Fnt" file format: a 78-byte header (magic,
// glyph width, glyph height, 8 unused bytes, a 64-byte NUL-terminated name)
// then 256 glyphs of one little-endian 32-bit word per row, bit 0 leftmost.
class SystemFont {
public:
    static constexpr int kGlyphWidth = 8;
    static constexpr int kGlyphHeight = 10;
    static constexpr std::size_t kHeaderSize = 78;
    static constexpr std::size_t kNameOffset = 14;
    static constexpr std::size_t kNameCapacity = 64;
    static constexpr std::size_t kFileSize = kHeaderSize + 256 * kGlyphHeight * 4;

    // Parses a whole font file; on failure returns nullopt and says why in *error.
    static std::optional<SystemFont> from_bytes(
        std::span<const uint8_t> bytes, std::string* error = nullptr);
    static std::optional<SystemFont> load_file(
        const std::filesystem::path& path, std::string* error = nullptr);

    const std::string& name() const { return m_name; }
    uint32_t row(unsigned char ch, int row) const { return m_rows[ch * kGlyphHeight + row]; }
    bool pixel(unsigned char ch, int x, int y) const { return (row(ch, y) >> x) & 1; }

private:
    std::string m_name;
    std::array<uint32_t, 256 * kGlyphHeight> m_rows {};
};

} // namespace spawn::ws
