#include "SystemFont.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace spawn::ws {

static void set_error(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::optional<SystemFont> SystemFont::from_bytes(std::span<const uint8_t> bytes, std::string* error)
{
    if (bytes.size() < file_size) {
        set_error(error, "font file too short: " + std::to_string(bytes.size()) + " bytes");
        return std::nullopt;
    }
    if (std::memcmp(bytes.data(), "!Fnt", 4) != 0) {
        set_error(error, "font file has no !Fnt magic");
        return std::nullopt;
    }
    if (bytes[4] != glyph_width || bytes[5] != glyph_height) {
        set_error(error,
            "font glyphs are " + std::to_string(bytes[4]) + "x" + std::to_string(bytes[5])
                + ", not 8x10");
        return std::nullopt;
    }
    if (bytes[name_offset + name_capacity - 1] != 0) {
        set_error(error, "font name not NUL-terminated");
        return std::nullopt;
    }
    SystemFont font;
    font.m_name = reinterpret_cast<const char*>(bytes.data() + name_offset);
    for (std::size_t i = 0; i < font.m_rows.size(); ++i) {
        const uint8_t* p = bytes.data() + header_size + i * 4;
        font.m_rows[i]
            = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return font;
}

std::optional<SystemFont> SystemFont::load_file(
    const std::filesystem::path& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        set_error(error, "cannot open " + path.string());
        return std::nullopt;
    }
    // Read at most a little more than a font needs: a huge file is not a font.
    std::vector<uint8_t> bytes(file_size + 4096);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return from_bytes(bytes, error);
}

} // namespace spawn::ws
