#include "RootFs.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace spawn::kernel {

namespace {

constexpr const char* read_only_trees[] = { "/bin", "/res" };
constexpr const char* read_only_folders[] = { "bin", "res" }; // the same, in the root

// A regular file's length and identity (0 and {} for anything else).
struct FileSize {
    uint64_t length = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

FileSize size_of(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return { uint64_t(st.st_size), st.st_dev, st.st_ino };
}

// The host path Linux gives a descriptor; empty when it cannot tell.
std::string path_of_descriptor(int fd)
{
    char buffer[8192];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return {};
    return std::string(buffer, size_t(n));
}

// "/tmp/x" -> "/tmp", "name" -> ".", "/x" -> "/".
std::string parent_of(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return "/";
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos)
        return ".";
    size_t parent_end = path.find_last_not_of('/', slash);
    return parent_end == std::string::npos ? "/" : path.substr(0, parent_end + 1);
}

} // namespace

RootFs::RootFs(const std::string& host_path)
    : m_host_path(host_path)
{
    m_root_fd = ::open(host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_root_fd >= 0) {
        m_resolved_root = path_of_descriptor(m_root_fd);
        if (m_resolved_root == "/")
            m_resolved_root.clear();
    }
}

RootFs::~RootFs()
{
    if (m_root_fd >= 0)
        ::close(m_root_fd);
}

void RootFs::budget_writes(WritableLimits limits)
{
    WritableUsage usage;
    if (m_root_fd >= 0)
        usage = measure_writable_files(m_root_fd, read_only_folders, limits.files);
    m_budget.emplace(limits, usage);
}

Expected<int> RootFs::open(const std::string& guest_path, int flags, unsigned mode)
{
    if (guest_path.empty())
        return Error::from_errno(ENOENT);
    bool modifies = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_TRUNC | O_CREAT));
    if (!modifies)
        return resolve(guest_path, flags, mode);

    // Where the file lies is checked on what Linux resolves, so no spelling
    // of the path ("..", "//", a symbolic link) reaches a read-only tree.
    // Guests cannot rename, link or unlink, and every call is served one at
    // a time: what is checked here is what the open below finds.
    auto existing = resolve(guest_path, O_PATH | (flags & O_NOFOLLOW), 0);
    if (existing) {
        bool read_only = is_read_only(*existing);
        FileSize before = size_of(*existing);
        ::close(*existing);
        if (read_only)
            return Error::from_errno(EROFS);
        auto fd = resolve(guest_path, flags, mode);
        // A truncation gives its bytes back to the budget.
        if (fd && (flags & O_TRUNC) && m_budget) {
            FileSize after = size_of(*fd);
            if (after.device == before.device && after.inode == before.inode)
                m_budget->resized(before.length, after.length);
        }
        return fd;
    } else if (existing.error().errno_number() == ENOENT && (flags & O_CREAT)) {
        auto parent = resolve(parent_of(guest_path), O_PATH | O_DIRECTORY, 0);
        if (!parent)
            return parent;
        bool read_only = is_read_only(*parent);
        ::close(*parent);
        if (read_only)
            return Error::from_errno(EROFS);
        if (m_budget && !m_budget->has_room_for_file())
            return Error::from_errno(ENOSPC);
        // The name is new; O_EXCL keeps a dangling symbolic link there from
        // creating its target somewhere else.
        auto fd = resolve(guest_path, flags | O_EXCL, mode);
        if (fd && m_budget)
            m_budget->file_created();
        return fd;
    }
    return existing;
}

bool RootFs::is_read_only(int fd) const
{
    std::string path = path_of_descriptor(fd);
    if (path.empty())
        return true;
    for (const char* tree : read_only_trees) {
        std::string prefix = m_resolved_root + tree;
        if (path.compare(0, prefix.size(), prefix) == 0
            && (path.size() == prefix.size() || path[prefix.size()] == '/'))
            return true;
    }
    return false;
}

Expected<int> RootFs::resolve(const std::string& guest_path, int flags, unsigned mode) const
{
    open_how how {};
    // openat2 refuses O_NOCTTY beside O_PATH.
    how.flags = uint64_t(flags) | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode & 0777) : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, m_root_fd, guest_path.c_str(), &how, sizeof how);
    if (fd < 0)
        return Error::from_errno(errno);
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
