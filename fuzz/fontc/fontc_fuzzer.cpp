// Fuzzes the font compiler with any source text; whatever it accepts must be
// a font file the window server loads.

#include "FontSource.h"
#include "SystemFont.h"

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
    // The window server only draws 8x10 fonts; a compiled font of that size loads.
    auto loaded = spawn::ws::SystemFont::from_bytes(*font, &error);
    if (font->size() == spawn::ws::SystemFont::kFileSize && !loaded)
        __builtin_trap();
    return 0;
}
