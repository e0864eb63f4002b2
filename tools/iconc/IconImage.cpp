#include "IconImage.h"

#include <png.h>

namespace spawn::iconc {

std::optional<std::vector<uint8_t>> convert_png_to_raw(
    const std::string& png_path, int width, int height, std::string* error)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png_path.c_str())) {
        *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    if (int(image.width) != width || int(image.height) != height) {
        *error = "the picture is " + std::to_string(image.width) + "x"
            + std::to_string(image.height) + ", not " + std::to_string(width) + "x"
            + std::to_string(height);
        png_image_free(&image);
        return std::nullopt;
    }
    // BGRA is exactly the icon's byte order. Eight-bit sRGB output keeps the
    // colour channels as stored (not premultiplied), as the painter expects.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return pixels;
}

} // namespace spawn::iconc
