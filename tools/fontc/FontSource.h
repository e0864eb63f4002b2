#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spawn::fontc {

// Compiles font source text (format in fontc.cpp) into the bytes of a "!Fnt"
// file; nullopt with a line-numbered message on a malformed source.
std::optional<std::vector<uint8_t>> compile_font(std::string_view source, std::string* error);

} // namespace spawn::fontc
