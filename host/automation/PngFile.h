#pragma once

#include "winserver/Image.h"

#include <optional>
#include <string>

namespace spawn::automation {

// 8-bit RGB PNG files of 0xAARRGGBB pictures (alpha is not written).
bool write_png(const std::string& path, const ws::Image& image, std::string* error = nullptr);
// Reads back RGB or RGBA 8-bit files; pixels come out with alpha 0xFF for RGB.
std::optional<ws::Image> read_png(const std::string& path, std::string* error = nullptr);

} // namespace spawn::automation
