/*
 * Allocates pixels in an anonymous memory file mapped shared, so that the same pixels can be
 * mapped again through the descriptor; the object owns mapping and descriptor and releases both.
 */
#include "BackingStore.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace spawn::ws {

BackingStore::BackingStore(int fd, uint32_t* pixels, int width, int height, std::size_t size)
    : m_fd(fd)
    , m_pixels(pixels)
    , m_width(width)
    , m_height(height)
    , m_size(size)
{
}

std::unique_ptr<BackingStore> BackingStore::create(int width, int height, uint32_t fill)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    // Widened before multiplying: 40000 by 40000 pixels take 6400000000 bytes, more than an int
    // holds.
    std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    int fd = memfd_create("spawn-backing-store", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A new memory file has length 0, and touching mapped pages beyond its end raises SIGBUS, so
    // it is sized before the fill.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return nullptr;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* pixels = static_cast<uint32_t*>(map);
    std::fill(pixels, pixels + size / 4, fill);
    return std::unique_ptr<BackingStore>(new BackingStore(fd, pixels, width, height, size));
}

BackingStore::~BackingStore()
{
    munmap(m_pixels, m_size);
    close(m_fd);
}

} // namespace spawn::ws
