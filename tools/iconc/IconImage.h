#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace spawn::iconc {

// Converts a PNG file into the system's raw icon format: width x height
// 32-bit little-endian words, rows from the top, each pixel's bytes in the
// order blue, green, red, alpha, no header. The picture must be exactly
// width x height; nullopt with a message otherwise or when it cannot be read.
std::optional<std::vector<uint8_t>> convert_png_to_raw(
    const std::string& png_path, int width, int height, std::string* error);

} // namespace spawn::iconc
