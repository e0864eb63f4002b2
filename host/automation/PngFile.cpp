#include "PngFile.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace spawn::automation {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The system's reason for the last failed file operation, as ": No space left on device".
std::string system_reason()
{
    return errno ? std::string(": ") + std::strerror(errno) : std::string();
}

void set_error(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

} // namespace

bool write_png(const std::string& path, const ws::Image& image, std::string* error)
{
    if (image.width <= 0 || image.height <= 0) {
        set_error(error, "empty image");
        return false;
    }
    errno = 0;
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        set_error(error, "cannot write " + path + system_reason());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        set_error(error, "libpng: out of memory");
        return false;
    }
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        set_error(error, "cannot write " + path + system_reason());
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
        static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const uint32_t* src = image.row(y);
        for (int x = 0; x < image.width; ++x) {
            row[x * 3 + 0] = static_cast<png_byte>(src[x] >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(src[x] >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        set_error(error, "cannot write " + path + system_reason());
        return false;
    }
    return true;
}

std::optional<ws::Image> read_png(const std::string& path, std::string* error)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        set_error(error, "cannot read " + path + system_reason());
        return std::nullopt;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        set_error(error, "libpng: out of memory");
        return std::nullopt;
    }
    ws::Image image;
    std::vector<png_byte> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        set_error(error, "not a readable PNG: " + path);
        return std::nullopt;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int color = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) != 8
        || (color != PNG_COLOR_TYPE_RGB && color != PNG_COLOR_TYPE_RGBA) || width > 16384
        || height > 16384) {
        png_destroy_read_struct(&png, &info, nullptr);
        set_error(error, "unsupported PNG layout: " + path);
        return std::nullopt;
    }
    int channels = color == PNG_COLOR_TYPE_RGBA ? 4 : 3;
    image = ws::Image(static_cast<int>(width), static_cast<int>(height));
    row.resize(static_cast<std::size_t>(width) * channels);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        uint32_t* dst = image.row(static_cast<int>(y));
        for (png_uint_32 x = 0; x < width; ++x) {
            const png_byte* p = &row[x * channels];
            uint32_t a = channels == 4 ? p[3] : 0xFF;
            dst[x] = a << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

} // namespace spawn::automation
