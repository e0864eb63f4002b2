/*
 * Compares two pictures pixel by pixel, as numbers, as an image and as a line of text. The
 * comparison and the difference image share one per-pixel measure, the largest gap in red, green
 * or blue, and the same test against `fuzz`.
 */
#include "ImageCompare.h"

#include <algorithm>
#include <cstdlib>

namespace spawn::automation {

namespace {

int channel_difference(uint32_t p, uint32_t q)
{
    int largest = 0;
    // Converted to int before subtracting, as unsigned values would wrap. 0x102030 against
    // 0x10285A gives 0, 8 and 42, so 42.
    for (int shift : { 16, 8, 0 })
        largest = std::max(largest, std::abs(int(p >> shift & 0xff) - int(q >> shift & 0xff)));
    return largest;
}

bool inside(const ws::Image& image, int x, int y)
{
    return x < image.width && y < image.height;
}

} // namespace

Comparison compare_images(const ws::Image& a, const ws::Image& b, int fuzz)
{
    Comparison result;
    result.same_size = a.width == b.width && a.height == b.height;
    for (int y = 0; y < std::max(a.height, b.height); ++y) {
        for (int x = 0; x < std::max(a.width, b.width); ++x) {
            // The loops cover the larger extent, so at() must not be reached outside either
            // picture. 10x10 against 12x10 adds 20 differing pixels.
            if (!inside(a, x, y) || !inside(b, x, y)) {
                ++result.differing_pixels;
                result.largest_difference = 255;
                continue;
            }
            int d = channel_difference(a.at(x, y), b.at(x, y));
            result.largest_difference = std::max(result.largest_difference, d);
            // A gap equal to `fuzz` still matches, though it shows in largest_difference.
            result.differing_pixels += d > fuzz;
        }
    }
    return result;
}

ws::Image difference_image(const ws::Image& a, const ws::Image& b, int fuzz)
{
    ws::Image out(a.width, a.height);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            uint32_t p = a.at(x, y);
            if (!inside(b, x, y) || channel_difference(p, b.at(x, y)) > fuzz) {
                out.row(y)[x] = 0xFFFF0000;
                continue;
            }
            // Weights 3, 6 and 1 over 10 keep grey within 0..255; a quarter of it on top of 192
            // gives 192 for black and 255 for white, so it fits a byte.
            int grey = (int(p >> 16 & 0xff) * 3 + int(p >> 8 & 0xff) * 6 + int(p & 0xff)) / 10;
            uint32_t faded = static_cast<uint32_t>(192 + grey / 4);
            out.row(y)[x] = 0xFF000000 | faded << 16 | faded << 8 | faded;
        }
    }
    return out;
}

std::string describe_comparison(
    const Comparison& c, const ws::Image& a, const ws::Image& b, int fuzz)
{
    if (!c.same_size)
        return "sizes differ: " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and "
            + std::to_string(b.width) + "x" + std::to_string(b.height);
    // Sizes are equal from here on, so `a`'s pixel count serves as the total for both.
    std::string what = c.matches() ? std::string("match")
                                   : std::to_string(c.differing_pixels) + " of "
            + std::to_string(a.pixels.size()) + " pixels differ";
    return what + " (largest channel difference " + std::to_string(c.largest_difference) + ", fuzz "
        + std::to_string(fuzz) + ")";
}

} // namespace spawn::automation
