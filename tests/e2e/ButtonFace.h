#pragma once

// A push button's expected face as a screenshot shows it (0x00RRGGBB), from
// the painter-independent model in ButtonFaceModel.h, and the raw icons and
// pixel comparisons the end-to-end tests need around it.

#include "winserver/Image.h"

#include <cstdint>
#include <optional>
#include <string>

namespace e2e {

// width x height pixels of the button alone, starting from `background`
// where the button leaves its parent's pixels (the outline's corners).
spawn::ws::Image expected_button_face(
    int width, int height, bool pressed, const spawn::ws::Image* icon, uint32_t background);

// A raw icon file: width x height little-endian words, alpha in the top byte.
std::optional<spawn::ws::Image> read_raw_icon(const std::string& path, int width, int height);

// How many of `expected`'s pixels differ (in red, green and blue) from
// `actual` at (x, y); the first difference is described in `first`.
int count_different_pixels(const spawn::ws::Image& actual, int x, int y,
    const spawn::ws::Image& expected, std::string* first = nullptr);

} // namespace e2e
