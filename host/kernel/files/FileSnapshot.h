#pragma once

// A sealed in-memory copy of part of a file: what a mapping of a file guests
// may write maps. Another guest can truncate or rewrite the file at any
// time; a mapping of the file itself would then fault its reader (SIGBUS on
// the vanished pages). The copy can neither shrink, grow nor be written, so
// nothing done to the file later reaches the mapping.

#include <cstdint>
#include <memory>

namespace spawn::kernel {

class FileSnapshot {
public:
    // At most `length` bytes of `fd` from `offset` (fewer where the file
    // ends), or null with `*error` set to a Linux errno.
    static std::unique_ptr<FileSnapshot> take(int fd, uint64_t offset, uint64_t length, int* error);
    ~FileSnapshot();
    FileSnapshot(const FileSnapshot&) = delete;
    FileSnapshot& operator=(const FileSnapshot&) = delete;

    int fd() const { return m_fd; } // a memfd, sealed
    uint64_t length() const { return m_length; }

private:
    FileSnapshot(int fd, uint64_t length)
        : m_fd(fd)
        , m_length(length)
    {
    }

    int m_fd;
    uint64_t m_length;
};

} // namespace spawn::kernel
