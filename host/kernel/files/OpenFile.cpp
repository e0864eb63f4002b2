/*
 * Keeps guest descriptors apart from the open files behind them. The table's slots share ownership
 * of an OpenFile, so the same one may sit in several slots or tables, and its Linux descriptor is
 * closed when the last owner lets go. Emptying a slot therefore only drops one reference.
 */
#include "OpenFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace spawn::kernel {

OpenFile::OpenFile(int host_fd, std::string path, int flags)
    : m_host_fd(host_fd)
    , m_path(std::move(path))
    , m_flags(flags)
{
    if (m_host_fd >= 0)
        ++s_host_descriptors_held;
}

OpenFile::~OpenFile()
{
    if (m_host_fd >= 0) {
        ::close(m_host_fd);
        --s_host_descriptors_held;
    }
}

bool OpenFile::is_readable() const
{
    // O_RDONLY is 0 on Linux, so it cannot be tested as a bit: the access mode is masked out and
    // compared whole.
    int mode = m_flags & O_ACCMODE;
    return mode == O_RDONLY || mode == O_RDWR;
}

bool OpenFile::is_writable() const
{
    int mode = m_flags & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
}

int FileTable::install(std::shared_ptr<OpenFile> file, bool close_on_exec)
{
    for (int fd = 0; fd < max_descriptors; ++fd) {
        if (!m_entries[fd].file) {
            m_entries[fd] = { std::move(file), close_on_exec };
            return fd;
        }
    }
    return -1;
}

bool FileTable::install_at(int fd, std::shared_ptr<OpenFile> file, bool close_on_exec)
{
    if (fd < 0 || fd >= max_descriptors)
        return false;
    // The old file goes only once the new one is in place: its last close
    // may look at this table (a pipe end telling its waiters).
    Entry old = std::exchange(m_entries[fd], { std::move(file), close_on_exec });
    return true;
}

bool FileTable::close(int fd)
{
    if (fd < 0 || fd >= max_descriptors || !m_entries[fd].file)
        return false;
    m_entries[fd] = {};
    return true;
}

OpenFile* FileTable::get(int fd) const
{
    if (fd < 0 || fd >= max_descriptors)
        return nullptr;
    // Borrowed: the pointer stays valid only while some owner still holds the file.
    return m_entries[fd].file.get();
}

void FileTable::close_on_exec()
{
    for (auto& entry : m_entries)
        if (entry.close_on_exec)
            entry = {};
}

void FileTable::clear()
{
    for (auto& entry : m_entries)
        entry = {};
}

} // namespace spawn::kernel
