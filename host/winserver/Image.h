#pragma once

#include <cstdint>
#include <vector>

namespace spawn::ws {

// A plain 32-bit picture, 0xAARRGGBB per pixel, rows without gaps. The screen
// keeps alpha at 0xFF so it can go to a display or a PNG file unchanged.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    Image() = default;
    Image(int w, int h, uint32_t fill = 0)
        : width(w)
        , height(h)
        , pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill)
    {
    }

    uint32_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const uint32_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
    uint32_t at(int x, int y) const { return row(y)[x]; }
};

} // namespace spawn::ws
