/*
 * Compiles a font drawn as text into one binary image: a 78-byte header, then 256 glyphs of equal
 * height with four bytes per row. The source is read once, line by line; a char directive makes
 * the next lines rows of that glyph until the height is reached, and after that directives are
 * expected again. The first error stops the work and is reported with its line number. The image
 * is built only once the whole source has been accepted.
 */
#include "FontSource.h"

#include <array>
#include <charconv>
#include <cstring>

namespace spawn::fontc {

namespace {

// The name field closes the header: 14 + 64 = 78.
constexpr std::size_t kHeaderSize = 78;
constexpr std::size_t kNameOffset = 14;
constexpr std::size_t kNameCapacity = 64;

std::string_view trim(std::string_view s)
{
    // Dropping '\r' here lets sources with CRLF line ends compile too.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// Accepts decimal or 0x numbers, so "0x41" gives 65. The whole text must be used up: an empty
// string, "12a" and a value too large for an int are all refused.
std::optional<int> parse_int(std::string_view s)
{
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// 'c' (whatever single byte stands between the outer quotes) or a number.
std::optional<int> parse_code(std::string_view spec)
{
    // Tested before the number, so '5' in quotes is code 53 and a bare 5 is code 5. The cast keeps
    // bytes above 127 from turning negative.
    if (spec.size() == 3 && spec.front() == '\'' && spec.back() == '\'')
        return static_cast<unsigned char>(spec[1]);
    auto v = parse_int(spec);
    if (!v || *v < 0 || *v > 255)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<std::vector<uint8_t>> compile_font(std::string_view source, std::string* error)
{
    std::string name;
    int width = 0, height = 0;
    std::array<std::vector<uint32_t>, 256> glyphs;
    int current = -1; // glyph whose rows are being read
    std::size_t line_no = 0;

    // Returns the empty result itself, so that a caller can report and leave in one statement;
    // error may be null.
    auto fail = [&](const std::string& what) -> std::optional<std::vector<uint8_t>> {
        if (error)
            *error = "line " + std::to_string(line_no) + ": " + what;
        return std::nullopt;
    };

    while (!source.empty()) {
        std::size_t nl = source.find('\n');
        std::string_view raw = source.substr(0, nl);
        source.remove_prefix(nl == std::string_view::npos ? source.size() : nl + 1);
        ++line_no;
        std::string_view line = trim(raw);

        // Comes before the test for blank lines and comments, so within a glyph these are errors
        // and not skipped.
        if (current >= 0 && static_cast<int>(glyphs[current].size()) < height) {
            if (static_cast<int>(line.size()) != width
                || line.find_first_not_of(".#") != std::string_view::npos)
                return fail("expected a row of " + std::to_string(width) + " '.' or '#' cells");
            // The leftmost cell is bit 0: "##......" gives 3 and "#......#" gives 0x81.
            uint32_t bits = 0;
            for (int x = 0; x < width; ++x) {
                if (line[x] == '#')
                    bits |= 1u << x;
            }
            glyphs[current].push_back(bits);
            continue;
        }
        current = -1;
        if (line.empty() || line.front() == ';')
            continue;
        std::size_t space = line.find(' ');
        std::string_view key = line.substr(0, space);
        std::string_view value = space == std::string_view::npos ? "" : trim(line.substr(space));
        if (key == "name") {
            // Staying below 64 leaves at least one zero byte after the name in its field.
            if (value.empty() || value.size() >= kNameCapacity)
                return fail("name must have 1 to 63 bytes");
            name = value;
        } else if (key == "size") {
            std::size_t sp = value.find(' ');
            auto w = parse_int(value.substr(0, sp));
            auto h
                = sp == std::string_view::npos ? std::nullopt : parse_int(trim(value.substr(sp)));
            if (!w || !h || *w < 1 || *w > 32 || *h < 1 || *h > 255)
                return fail("size needs a width 1..32 and a height 1..255");
            // One size for the whole font: rows already read were counted for it.
            if (width)
                return fail("'size' given twice");
            width = *w;
            height = *h;
        } else if (key == "char") {
            if (!width)
                return fail("'size' must come before the first glyph");
            auto code = parse_code(value);
            if (!code)
                return fail("bad character code " + std::string(value));
            // The height is at least 1, so a glyph that was drawn has rows and an empty one was
            // not drawn yet.
            if (!glyphs[*code].empty())
                return fail("glyph " + std::to_string(*code) + " drawn twice");
            current = *code;
        } else {
            return fail("unknown directive " + std::string(key));
        }
    }
    // The source ran out in the middle of a glyph, which the loop cannot notice.
    if (current >= 0 && static_cast<int>(glyphs[current].size()) < height)
        return fail("glyph " + std::to_string(current) + " ends early");
    if (name.empty() || !width)
        return fail("the source needs 'name' and 'size'");

    // A height of 16 gives 78 + 256 * 16 * 4 = 16462 bytes. The zero fill makes glyphs that were
    // not drawn blank and pads the name.
    std::vector<uint8_t> out(kHeaderSize + 256 * static_cast<std::size_t>(height) * 4, 0);
    std::memcpy(out.data(), "!Fnt", 4);
    out[4] = static_cast<uint8_t>(width);
    out[5] = static_cast<uint8_t>(height);
    std::memcpy(out.data() + kNameOffset, name.data(), name.size());
    for (int c = 0; c < 256; ++c) {
        for (std::size_t r = 0; r < glyphs[c].size(); ++r) {
            uint32_t bits = glyphs[c][r];
            // With height 16, row 2 of glyph 65 starts at 78 + (65 * 16 + 2) * 4 = 4246.
            uint8_t* p = out.data() + kHeaderSize + (c * static_cast<std::size_t>(height) + r) * 4;
            // Written byte by byte, lowest first, so the image does not depend on the byte order
            // of the machine that builds it.
            p[0] = static_cast<uint8_t>(bits);
            p[1] = static_cast<uint8_t>(bits >> 8);
            p[2] = static_cast<uint8_t>(bits >> 16);
            p[3] = static_cast<uint8_t>(bits >> 24);
        }
    }
    return out;
}

} // namespace spawn::fontc
