/*
 * Turns ws::Image pixels into PNG bytes and back with libpng, and moves those bytes to and from
 * disk. The file functions are layers over the memory ones: writing encodes first and then opens
 * the file, reading collects the whole file and then decodes it. libpng reports errors by jumping
 * back to the setjmp in the encoder or decoder, which frees the libpng structs and returns an
 * Error.
 */
#include "PngFile.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace spawn::automation {

namespace {

// Files larger than this are not pictures this host wrote.
constexpr long max_file_bytes = 256L << 20;

// Drops the result of fclose, so write_png flushes beforehand to learn of a late write error.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The system's reason for the last failed file operation, as ": No space left on device".
std::string system_reason()
{
    // Callers zero errno before the operation, so a failure that sets none adds no text instead of
    // a stale reason.
    return errno ? std::string(": ") + std::strerror(errno) : std::string();
}

struct Reader {
    std::span<const uint8_t> bytes;
    std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t count)
{
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // `at` never passes the size, so the subtraction cannot wrap. With 10 bytes and at = 8, a
    // request for 4 exceeds the 2 left; png_error does not return, so the copy is not reached.
    if (count > reader->bytes.size() - reader->at)
        png_error(png, "the picture ends early");
    std::memcpy(out, reader->bytes.data() + reader->at, count);
    reader->at += count;
}

void write_to_memory(png_structp png, png_bytep data, png_size_t count)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

void flush_nothing(png_structp)
{
}

} // namespace

Expected<std::vector<uint8_t>> encode_png(const ws::Image& image)
{
    if (image.width <= 0 || image.height <= 0) {
        return Error::because("empty image");
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Error::because("libpng: out of memory");
    }
    // Both vectors are built before the setjmp, so a jump back from libpng finds them alive and
    // skips no destructor of theirs.
    std::vector<uint8_t> out;
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Error::because("libpng could not encode the picture");
    }
    png_set_write_fn(png, &out, write_to_memory, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
        static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const uint32_t* src = image.row(y);
        for (int x = 0; x < image.width; ++x) {
            // A pixel 0xFF102030 becomes the bytes 10 20 30 (hex): each cast keeps the low eight
            // bits, and the alpha is dropped.
            row[x * 3 + 0] = static_cast<png_byte>(src[x] >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(src[x] >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Expected<ws::Image> decode_png(std::span<const uint8_t> bytes, int max_side)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Error::because("libpng: out of memory");
    }
    Reader reader { bytes, 0 };
    ws::Image image;
    std::vector<png_byte> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Error::because("not a readable PNG");
    }
    png_set_read_fn(png, &reader, read_from_memory);
    // A max_side of zero or less counts as 1. Past this limit libpng itself fails in
    // png_read_info, so too large a picture is reported as not readable, not as an unsupported
    // layout.
    auto side = static_cast<png_uint_32>(std::max(1, max_side));
    png_set_user_limits(png, side, side);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int color = png_get_color_type(png, info);
    // The loop below reads each row once and takes three or four bytes per pixel, so palette,
    // grey, 16-bit and interlaced pictures must be turned away here.
    if (png_get_bit_depth(png, info) != 8
        || (color != PNG_COLOR_TYPE_RGB && color != PNG_COLOR_TYPE_RGBA) || width > side
        || height > side || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Error::because("unsupported PNG layout");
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
    // Reads on to the end chunk, so a file cut off after its last row still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

Expected<void> write_png(const std::string& path, const ws::Image& image)
{
    // Encoding comes before fopen because "wb" empties an existing file: a picture that cannot be
    // encoded leaves it untouched.
    auto bytes = encode_png(image);
    if (!bytes)
        return bytes.error();
    errno = 0;
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return Error::because("cannot write " + path + system_reason());
    }
    if (std::fwrite(bytes->data(), 1, bytes->size(), file.get()) != bytes->size()
        || std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        return Error::because("cannot write " + path + system_reason());
    }
    return {};
}

Expected<ws::Image> read_png(const std::string& path)
{
    errno = 0;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return Error::because("cannot read " + path + system_reason());
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get())) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Checked after each chunk, so the buffer passes the limit by one chunk at most; exactly
        // 256 MiB is still accepted.
        if (static_cast<long>(bytes.size()) > max_file_bytes) {
            return Error::because("not a readable PNG: " + path + " (too large)");
        }
    }
    if (std::ferror(file.get())) {
        return Error::because("cannot read " + path + system_reason());
    }
    auto image = decode_png(bytes);
    // The error is told apart by its text, so the wording here and in decode_png must change
    // together. Other errors, even running out of memory, read as "not a readable PNG".
    if (!image)
        return Error::because(
            (image.error().message() == "unsupported PNG layout" ? "unsupported PNG layout: "
                                                                 : "not a readable PNG: ")
            + path);
    return image;
}

} // namespace spawn::automation
