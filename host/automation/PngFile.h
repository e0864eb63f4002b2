#pragma once

#include "winserver/Image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace spawn::automation {

// 8-bit RGB PNG files of 0xAARRGGBB pictures (alpha is not written).
bool write_png(const std::string& path, const ws::Image& image, std::string* error = nullptr);
// Reads back RGB or RGBA 8-bit files; pixels come out with alpha 0xFF for RGB.
std::optional<ws::Image> read_png(const std::string& path, std::string* error = nullptr);

// The same in memory. Decoding takes hostile bytes: pictures wider or taller
// than `max_side` are refused before any pixel memory is taken.
std::optional<std::vector<uint8_t>> encode_png(
    const ws::Image& image, std::string* error = nullptr);
std::optional<ws::Image> decode_png(
    std::span<const uint8_t> bytes, std::string* error = nullptr, int max_side = 16384);

} // namespace spawn::automation
