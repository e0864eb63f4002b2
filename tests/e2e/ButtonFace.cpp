#include "ButtonFace.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace e2e {

namespace {

using spawn::ws::Image;

constexpr uint32_t black = 0x000000, face = 0xC0C0C0, white = 0xFFFFFF, shadow = 0x606060;

void line(Image& image, int x1, int y1, int x2, int y2, uint32_t color)
{
    for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y)
        for (int x = std::min(x1, x2); x <= std::max(x1, x2); ++x)
            image.row(y)[x] = color;
}

void fill(Image& image, int x, int y, int width, int height, uint32_t color)
{
    line(image, x, y, x + width - 1, y + height - 1, color);
}

// Left edge exactly `start`; each column a further 255 / width of the way,
// in the float and double steps the painter takes.
void gradient(Image& image, int x, int y, int width, int height, uint32_t start, uint32_t end)
{
    float step = 1.0f / (float(width) / 255.0f);
    auto channel
        = [](uint32_t color, int shift) { return double((color >> shift) & 0xff) / 255.0; };
    for (int row = y; row < y + height; ++row) {
        double v = 0;
        for (int column = x; column < x + width; ++column) {
            uint32_t pixel = 0;
            for (int shift : { 16, 8, 0 }) {
                double value = channel(end, shift) * v + channel(start, shift) * (255.0f - v);
                pixel |= uint32_t(int(value)) << shift;
            }
            image.row(row)[column] = pixel;
            v += step;
        }
    }
}

uint32_t blend(uint32_t destination, uint32_t source)
{
    uint32_t a = source >> 24;
    uint32_t result = 0;
    for (int shift : { 16, 8, 0 }) {
        uint32_t d = (destination >> shift) & 0xff, s = (source >> shift) & 0xff;
        result |= ((d * (256 - a) + s * a) >> 8) << shift;
    }
    return result;
}

} // namespace

Image expected_button_face(int w, int h, bool pressed, const Image* icon, uint32_t background)
{
    Image image(w, h, background);
    line(image, 1, 0, w - 2, 0, black);
    line(image, 1, h - 1, w - 2, h - 1, black);
    line(image, 0, 1, 0, h - 2, black);
    line(image, w - 1, 1, w - 1, h - 2, black);
    if (pressed) {
        fill(image, 1, 1, w - 2, h - 2, face);
        line(image, 1, 1, w - 2, 1, shadow);
        line(image, 1, 2, 1, h - 2, shadow);
    } else {
        fill(image, 3, 3, w - 5, h - 5, face);
        gradient(image, 3, 3, w - 5, h - 5, face, white);
        line(image, 1, 1, w - 2, 1, white);
        line(image, 1, 2, w - 3, 2, white);
        line(image, 1, 3, 1, h - 2, white);
        line(image, 2, 3, 2, h - 3, white);
        line(image, w - 2, 1, w - 2, h - 4, shadow);
        line(image, w - 3, 2, w - 3, h - 4, shadow);
        line(image, 1, h - 2, w - 2, h - 2, shadow);
        line(image, 2, h - 3, w - 2, h - 3, shadow);
    }
    if (icon) {
        int left = w / 2 - icon->width / 2 + (pressed ? 1 : 0);
        int top = h / 2 - icon->height / 2 + (pressed ? 1 : 0);
        for (int y = 0; y < icon->height; ++y) {
            for (int x = 0; x < icon->width; ++x) {
                uint32_t source = icon->at(x, y);
                uint32_t& target = image.row(top + y)[left + x];
                uint32_t alpha = source >> 24;
                if (alpha == 255)
                    target = source & 0xffffff;
                else if (alpha != 0)
                    target = blend(target, source);
            }
        }
    }
    return image;
}

std::optional<Image> read_raw_icon(const std::string& path, int width, int height)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < size_t(width) * size_t(height) * 4)
        return std::nullopt;
    Image image(width, height);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8
            | uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
    return image;
}

int count_different_pixels(
    const Image& actual, int x, int y, const Image& expected, std::string* first)
{
    int different = 0;
    for (int row = 0; row < expected.height; ++row) {
        for (int column = 0; column < expected.width; ++column) {
            uint32_t want = expected.at(column, row) & 0xffffff;
            uint32_t got = actual.at(x + column, y + row) & 0xffffff;
            if (want == got)
                continue;
            if (different++ == 0 && first) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d) is %06X, not %06X", column, row,
                    unsigned(got), unsigned(want));
                *first = text;
            }
        }
    }
    return different;
}

} // namespace e2e
