/*
 * Opens guest paths beneath one host folder, held as an O_PATH descriptor for the object's life.
 * open() resolves the path with openat2 relative to that descriptor and hands the caller a new
 * descriptor, or a negated errno. normalize_guest_path() works on the text alone: it touches no
 * file and follows no symbolic link.
 */
#include "RootFs.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace spawn::kernel {

RootFs::RootFs(const std::string& host_path)
    : m_host_path(host_path)
{
    m_root_fd = ::open(host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

RootFs::~RootFs()
{
    if (m_root_fd >= 0)
        ::close(m_root_fd);
}

int RootFs::open(const std::string& guest_path, int flags, unsigned mode) const
{
    if (guest_path.empty())
        return -ENOENT;
    open_how how {};
    // O_NOCTTY keeps a terminal opened for the guest from becoming the host's controlling
    // terminal.
    how.flags = uint64_t(flags) | O_CLOEXEC | O_NOCTTY;
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode & 0777) : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, m_root_fd, guest_path.c_str(), &how, sizeof how);
    if (fd < 0)
        return -errno;
    return int(fd);
}

std::string normalize_guest_path(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        // A ".." with nothing left to remove is dropped, so "/../a//b/../c" becomes "/a/c".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (auto& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

} // namespace spawn::kernel
