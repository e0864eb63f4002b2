#include <Rastel/FileLength.h>
#include <Rastel/GraphicsBitmap.h>
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The bytes a file of this size must hold; 0 when the size cannot describe a
// picture (not positive, or more bytes than the address space).
size_t pixel_bytes(const Size& size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return 0;
    size_t bytes;
    if (__builtin_mul_overflow(
            static_cast<size_t>(size.width()), static_cast<size_t>(size.height()), &bytes)
        || __builtin_mul_overflow(bytes, sizeof(unsigned int), &bytes))
        return 0;
    return bytes;
}

} // namespace

RetainPtr<GraphicsBitmap> GraphicsBitmap::create_wrapper(const Size& size, unsigned int* data)
{
    return adopt_ref(*new GraphicsBitmap(size, data));
}

GraphicsBitmap::GraphicsBitmap(const Size& size, unsigned int* data)
    : m_size(size)
    , m_data(data)
    , m_pitch(size.width() * 4)
{
}

RetainPtr<GraphicsBitmap> GraphicsBitmap::load_from_file(const String& path, const Size& size)
{
    int fd = open(path.characters(), O_RDONLY, 0644);
    if (fd < 0) {
        dbgprintf("open(%s) got fd=%d, failed: %s\n", path.characters(), fd, strerror(errno));
        perror("open");
        return nullptr;
    }

    // A file too short for its pixels is refused like one that cannot be
    // mapped: nothing past its end may be read as a pixel.
    size_t length = pixel_bytes(size);
    void* mapping = MAP_FAILED;
    if (length && file_holds_at_least(fd, length))
        mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);

    int rc = close(fd);
    if (mapping == MAP_FAILED) {
        ASSERT(rc == 0);
        return nullptr;
    }
    ASSERT(rc == 0);

    auto bitmap = create_wrapper(size, static_cast<unsigned int*>(mapping));
    bitmap->m_mapped = true;
    return bitmap;
}

GraphicsBitmap::~GraphicsBitmap()
{
    if (m_mapped) {
        int rc = munmap(m_data, static_cast<size_t>(m_size.width()) * m_size.height() * 4);
        ASSERT(rc == 0);
    }
}
