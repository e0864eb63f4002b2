// Fuzzes the font compiler with any source text; whatever it accepts must be
// a font file the window server loads.

#include "FontSource.h"
#include "winserver/SystemFont.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    auto font = spawn::fontc::compile_font(
        std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!font) {
        if (error.empty())
            __builtin_trap(); // a refusal says why
        return 0;
    }
    // The window server only draws 8x10 fonts; a compiled font of that size
    // loads (a 4x10 one has the same file size: the glyph size decides).
    using spawn::ws::SystemFont;
    bool is_8x10 = font->size() == SystemFont::file_size && (*font)[4] == SystemFont::glyph_width
        && (*font)[5] == SystemFont::glyph_height;
    if (is_8x10 && !SystemFont::from_bytes(*font))
        __builtin_trap();
    return 0;
}
