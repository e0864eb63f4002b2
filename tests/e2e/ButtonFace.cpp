/*
 * Gives the tests a picture of the button they expect and a way to compare it with a screenshot.
 * The face model paints over an image filled with the background, and the comparison ignores the
 * top byte of both pictures.
 */
#include "ButtonFace.h"

#include "ButtonFaceModel.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace e2e {

using spawn::ws::Image;

Image expected_button_face(int w, int h, bool pressed, const Image* icon, uint32_t background)
{
    Image image(w, h, background);
    ButtonFaceModel::Face(image.pixels.data(), w, h)
        .draw(pressed, icon ? icon->pixels.data() : nullptr, icon ? icon->width : 0,
            icon ? icon->height : 0);
    // The model stores a fully opaque icon pixel with its alpha byte, which a 0x00RRGGBB picture
    // must not carry.
    for (auto& pixel : image.pixels)
        pixel &= 0xffffff;
    return image;
}

std::optional<Image> read_raw_icon(const std::string& path, int width, int height)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    // A file that cannot be opened reads as empty and ends here too; bytes beyond the expected
    // size are ignored.
    if (bytes.size() < size_t(width) * size_t(height) * 4)
        return std::nullopt;
    Image image(width, height);
    // The bytes 10 20 30 FF (hex) become the word 0xFF302010.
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
            // The position is counted within `expected`, not in the screenshot. Without a
            // difference `first` keeps its old value.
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
