#pragma once

#include "common/Expected.h"
#include "winserver/Image.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace spawn::automation {

// 8-bit RGB PNG files of 0xAARRGGBB pictures (alpha is not written).
Expected<void> write_png(const std::string& path, const ws::Image& image);
// Reads back RGB or RGBA 8-bit files; pixels come out with alpha 0xFF for RGB.
Expected<ws::Image> read_png(const std::string& path);

// The same in memory. Decoding takes hostile bytes: pictures wider or taller
// than `max_side` are refused before any pixel memory is taken.
Expected<std::vector<uint8_t>> encode_png(const ws::Image& image);
Expected<ws::Image> decode_png(std::span<const uint8_t> bytes, int max_side = 16384);

} // namespace spawn::automation
