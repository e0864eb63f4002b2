#include <Rastel/FileLength.h>
#include <Rastel/Font.h>
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

Font* s_default_font;

// '#' inks a pixel; rows of 8 from the top.
constexpr char s_error_glyph[] = "  ####  "
                                 " #    # "
                                 " #    # "
                                 " # ## # "
                                 " # ## # "
                                 "  ####  "
                                 "   ##   "
                                 " ###### "
                                 "   ##   "
                                 "   ##   ";
static_assert(sizeof(s_error_glyph) - 1 == Font::error_glyph_width * Font::error_glyph_height);

constexpr size_t glyph_width_offset = 4;
constexpr size_t glyph_height_offset = 5;

} // namespace

Font& Font::default_font()
{
    if (!s_default_font) {
        s_default_font = load_from_file("/res/fonts/NelvaRegular8x10.font").take_ref();
        ASSERT(s_default_font);
    }
    return *s_default_font;
}

Font::Font(const String& name, unsigned int* rows, byte glyph_width, byte glyph_height)
    : m_name(name)
    , m_rows(rows)
    , m_glyph_width(glyph_width)
    , m_glyph_height(glyph_height)
{
    ASSERT(m_glyph_width == error_glyph_width);
    ASSERT(m_glyph_height == error_glyph_height);
    m_error_bitmap
        = CharacterBitmap::create_from_ascii(s_error_glyph, error_glyph_width, error_glyph_height);
}

Font::~Font()
{
}

RetainPtr<Font> Font::load_from_memory(const byte* data)
{
    if (memcmp(data, "!Fnt", 4) != 0) {
        dbgprintf("header.magic != '!Fnt', instead it's '%c%c%c%c'\n", data[0], data[1], data[2],
            data[3]);
        return nullptr;
    }
    // The constructor's size checks are assertions; a file must never reach them.
    byte glyph_width = data[glyph_width_offset];
    byte glyph_height = data[glyph_height_offset];
    if (glyph_width != error_glyph_width || glyph_height != error_glyph_height) {
        dbgprintf("Font glyph size %ux%u, not %ux%u\n", glyph_width, glyph_height,
            error_glyph_width, error_glyph_height);
        return nullptr;
    }
    if (data[name_offset + name_capacity - 1] != '\0') {
        dbgprintf("Font name not fully null-terminated\n");
        return nullptr;
    }

    String name(StringImpl::create(reinterpret_cast<const char*>(data + name_offset), NoChomp));
    // The rows are unaligned; Font reads them bytewise (glyph_row).
    auto* rows = reinterpret_cast<unsigned int*>(const_cast<byte*>(data + header_size));
    return adopt_ref(*new Font(name, rows, glyph_width, glyph_height));
}

RetainPtr<Font> Font::load_from_file(const String& path)
{
    int fd = open(path.characters(), O_RDONLY, 0644);
    if (fd < 0) {
        dbgprintf("open(%s) got fd=%d, failed: %s\n", path.characters(), fd, strerror(errno));
        perror("open");
        return nullptr;
    }

    // A file shorter than a header and 256 glyphs is refused like one that
    // cannot be mapped: no glyph row may come from past its end.
    void* mapping = MAP_FAILED;
    if (file_holds_at_least(fd, file_size))
        mapping = mmap(nullptr, mapping_size, PROT_READ, MAP_SHARED, fd, 0);

    if (mapping == MAP_FAILED) {
        int rc = close(fd);
        ASSERT(rc == 0);
        return nullptr;
    }

    // The mapping stays for the life of the process, whatever the parse says.
    auto font = load_from_memory(static_cast<const byte*>(mapping));
    int rc = close(fd);
    ASSERT(rc == 0);
    return font;
}
