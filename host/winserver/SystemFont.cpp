/*
 * Turns the bytes of a bitmap font file into glyph rows, or an error naming the first check that
 * failed. load_file() only reads; from_bytes() does the judging. The length is checked first
 * because the later steps index the bytes without further tests.
 */
#include "SystemFont.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace spawn::ws {

Expected<SystemFont> SystemFont::from_bytes(std::span<const uint8_t> bytes)
{
    if (bytes.size() < file_size) {
        return Error::because("font file too short: " + std::to_string(bytes.size()) + " bytes");
    }
    if (std::memcmp(bytes.data(), "!Fnt", 4) != 0) {
        return Error::because("font file has no !Fnt magic");
    }
    if (bytes[4] != glyph_width || bytes[5] != glyph_height) {
        return Error::because("font glyphs are " + std::to_string(bytes[4]) + "x"
            + std::to_string(bytes[5]) + ", not 8x10");
    }
    // The name is read below as a C string, so this last byte stops it inside its 64-byte field.
    if (bytes[name_offset + name_capacity - 1] != 0) {
        return Error::because("font name not NUL-terminated");
    }
    SystemFont font;
    font.m_name = reinterpret_cast<const char*>(bytes.data() + name_offset);
    for (std::size_t i = 0; i < font.m_rows.size(); ++i) {
        const uint8_t* p = bytes.data() + header_size + i * 4;
        // Assembled byte by byte, so neither host byte order nor alignment after the 78-byte
        // header matters: 01 02 00 00 gives 0x201.
        font.m_rows[i]
            = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return font;
}

Expected<SystemFont> SystemFont::load_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error::because("cannot open " + path.string());
    }
    // Read at most a little more than a font needs: a huge file is not a font.
    std::vector<uint8_t> bytes(file_size + 4096);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer ends the read early; gcount() tells how much arrived, so
    // from_bytes() sees only real bytes.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return from_bytes(bytes);
}

} // namespace spawn::ws
