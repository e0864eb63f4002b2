/*
 * Copies a range of a file into an anonymous memory file through a fixed buffer, then seals it.
 * Once the memfd exists, failures leave through one lambda that closes it and reports the cause;
 * success hands it to the object, whose destructor closes it.
 */
#include "FileSnapshot.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace spawn::kernel {

std::unique_ptr<FileSnapshot> FileSnapshot::take(
    int fd, uint64_t offset, uint64_t length, int* error)
{
    int copy = memfd_create("guest file mapping", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) {
        *error = errno;
        return nullptr;
    }
    auto fail = [copy, error](int cause) {
        close(copy);
        *error = cause;
        return nullptr;
    };
    // Bounded by `length` whatever the file does meanwhile: it may grow or
    // shrink while it is copied.
    std::vector<char> buffer(64 * 1024);
    uint64_t copied = 0;
    while (copied < length) {
        // For a length of 100000 the first pass asks for 65536 bytes and, if that read is full,
        // the second for 34464.
        size_t wanted = size_t(std::min<uint64_t>(buffer.size(), length - copied));
        ssize_t n = pread(fd, buffer.data(), wanted, off_t(offset + copied));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(copy, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return fail(errno);
            done += w;
        }
        copied += uint64_t(n);
    }
    // Sealing comes last: F_SEAL_WRITE would refuse the writes above, and F_SEAL_SEAL refuses any
    // further seal.
    if (fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0)
        return fail(errno);
    return std::unique_ptr<FileSnapshot>(new FileSnapshot(copy, copied));
}

FileSnapshot::~FileSnapshot()
{
    close(m_fd);
}

} // namespace spawn::kernel
