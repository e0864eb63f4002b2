#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace spawn::ws {

// A window's pixels in a memfd, mapped shared here so the kernel can map the
// same pages into the guest: both sides see each other's writes, no copying.
class BackingStore {
public:
    // nullptr when the memory cannot be had.
    static std::unique_ptr<BackingStore> create(int width, int height, uint32_t fill);
    ~BackingStore();
    BackingStore(const BackingStore&) = delete;
    BackingStore& operator=(const BackingStore&) = delete;

    int fd() const { return m_fd; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int pitch() const { return m_width * 4; }
    std::size_t size_bytes() const { return m_size; }
    uint32_t* pixels() { return m_pixels; }
    const uint32_t* pixels() const { return m_pixels; }
    uint32_t* row(int y) { return m_pixels + static_cast<std::size_t>(y) * m_width; }
    const uint32_t* row(int y) const { return m_pixels + static_cast<std::size_t>(y) * m_width; }

private:
    BackingStore(int fd, uint32_t* pixels, int width, int height, std::size_t size);
    int m_fd;
    uint32_t* m_pixels;
    int m_width;
    int m_height;
    std::size_t m_size;
};

} // namespace spawn::ws
