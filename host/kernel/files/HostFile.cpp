/*
 * Passes guest reads and writes to a Linux descriptor, counting the file's growth against a budget
 * when there is one. A budgeted write finds the file's size and landing position, asks the budget
 * how many bytes may go, writes at most that many and reports the resulting size.
 * open_host_descriptor picks this class for regular files only, which have the size and offset
 * this arithmetic needs.
 */
#include "HostFile.h"

#include "StreamFile.h"
#include "WritableBudget.h"
#include "kernel/calls/LinuxErrors.h"
#include "kernel/process/Process.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace spawn::kernel {

HostFile::HostFile(int host_fd, std::string path, int flags, WritableBudget* budget)
    : OpenFile(host_fd, std::move(path), flags)
    , m_budget(budget)
{
}

CallAnswer HostFile::read(CallContext& context, GuestAddress buffer, uint32_t count)
{
    std::vector<std::byte> bytes(count);
    ssize_t n = ::read(host_fd(), bytes.data(), bytes.size());
    if (n < 0)
        return CallAnswer::error(system_error_from_linux(errno));
    if (!context.process.memory().write(buffer, std::span(bytes.data(), size_t(n)))) {
        // The bytes never reached the guest: a file gives them again next time.
        lseek(host_fd(), -n, SEEK_CUR);
        return CallAnswer::error(E_FAULT);
    }
    return CallAnswer::value(int32_t(n));
}

CallAnswer HostFile::write(CallContext&, std::span<const std::byte> bytes)
{
    // An empty write skips the budget path, where a room of 0 is answered with E_NOSPC.
    if (!m_budget || bytes.empty()) {
        ssize_t n = ::write(host_fd(), bytes.data(), bytes.size());
        return n < 0 ? CallAnswer::error(system_error_from_linux(errno))
                     : CallAnswer::value(int32_t(n));
    }
    // Where the bytes land is known before they are written: the host
    // writes them itself, one call at a time, from its own copy.
    struct stat st;
    if (fstat(host_fd(), &st) != 0)
        return CallAnswer::error(system_error_from_linux(errno));
    uint64_t size = uint64_t(st.st_size);
    // With O_APPEND Linux writes at the end whatever the current offset, so the size is the
    // landing position.
    off_t position = (flags() & O_APPEND) ? st.st_size : lseek(host_fd(), 0, SEEK_CUR);
    if (position < 0)
        return CallAnswer::error(system_error_from_linux(errno));
    uint64_t room = m_budget->room_for_write(size, uint64_t(position), bytes.size());
    if (room == 0)
        return CallAnswer::error(E_NOSPC);
    ssize_t n = ::write(host_fd(), bytes.data(), size_t(room));
    if (n < 0)
        return CallAnswer::error(system_error_from_linux(errno));
    // Overwriting inside the file adds nothing: with size 100, 30 bytes at 40 keep it at 100,
    // while 30 at 90 make it 120.
    m_budget->resized(size, std::max(size, uint64_t(position) + uint64_t(n)));
    return CallAnswer::value(int32_t(n));
}

OpenFile::Readiness HostFile::readiness(CallContext&, bool want_read, bool want_write) const
{
    pollfd poll_fd { host_fd(), short((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0 };
    Readiness ready;
    if (poll(&poll_fd, 1, 0) > 0) {
        // A hangup or error counts as readable, since a read would then return at once.
        ready.readable = want_read && (poll_fd.revents & (POLLIN | POLLHUP | POLLERR));
        ready.writable = want_write && (poll_fd.revents & (POLLOUT | POLLERR));
    }
    return ready;
}

std::shared_ptr<OpenFile> open_host_descriptor(
    int host_fd, std::string path, int flags, WritableBudget* budget)
{
    struct stat st;
    if (host_fd >= 0 && fstat(host_fd, &st) == 0 && S_ISREG(st.st_mode))
        return std::make_shared<HostFile>(host_fd, std::move(path), flags, budget);
    return std::make_shared<StreamFile>(host_fd, std::move(path), flags);
}

} // namespace spawn::kernel
