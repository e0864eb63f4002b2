#pragma once

#include "winserver/Image.h"

#include <optional>
#include <string>

namespace spawn::automation {

// How two pictures differ. Pixels match when no colour channel differs by
// more than `fuzz` (alpha is not compared: screenshots carry none).
struct Comparison {
    bool same_size = false;
    long long differing_pixels = 0;
    int largest_difference = 0; // over every channel of every pixel
    bool matches() const { return same_size && differing_pixels == 0; }
};

Comparison compare_images(const ws::Image& a, const ws::Image& b, int fuzz);

// A picture of the differences, `a`'s size: matching pixels are `a`'s, faded
// to a light grey, differing ones pure red, so a change stands out at a glance.
// Pixels `b` lacks (it is smaller) count as differing.
ws::Image difference_image(const ws::Image& a, const ws::Image& b, int fuzz);

// One line for people: "match (largest channel difference 0, fuzz 0)",
// "62749 of 786432 pixels differ (...)" or "sizes differ: 10x10 and 12x10".
std::string describe_comparison(
    const Comparison& c, const ws::Image& a, const ws::Image& b, int fuzz);

} // namespace spawn::automation
