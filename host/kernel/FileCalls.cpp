// Files and devices: open, close, read, write, isatty and the debug console.
// The host holds every Linux descriptor; guests hold only numbers into their
// own table.

#include "Kernel.h"
#include "SystemErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

// Linux's own limit, the NUL counted: 4095 characters.
constexpr size_t max_path_length = 4095;
// Larger transfers are served in parts, as short reads and writes.
constexpr size_t max_transfer = 1024 * 1024;
constexpr const char* gui_events_path = "/dev/gui_events";

// The open flags the system may pass; the values are the i386 kernel's,
// which agree with the host's for every one of them.
constexpr int allowed_open_flags = O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NONBLOCK
    | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

void Kernel::sys_dbgputch(Process& p)
{
    if (!m_console.put(p.pid, char(p.entry_registers.arg1()))) {
        p.output_wait = true;
        block(p);
        return;
    }
    complete_call(p, 0);
}

void Kernel::sys_open(Process& p)
{
    const Registers& registers = p.entry_registers;
    GuestMemory::StringError error {};
    auto path = p.memory().read_string(registers.arg1(), max_path_length, &error);
    if (!path) {
        complete_call(p, -system_error_from(error));
        return;
    }
    int flags = int(registers.arg2()) & allowed_open_flags;
    unsigned mode = registers.arg3() & 0xffff;
    bool close_on_exec = flags & O_CLOEXEC;

    std::shared_ptr<OpenFile> file;
    if (normalize_guest_path(*path) == gui_events_path) {
        if ((flags & O_ACCMODE) != O_RDONLY) {
            complete_call(p, -E_ACCES);
            return;
        }
        file = std::make_shared<OpenFile>(OpenFile::Kind::GuiEvents, -1, gui_events_path, flags);
    } else {
        if (OpenFile::host_descriptors_held() >= m_file_descriptor_budget) {
            complete_call(p, -E_NFILE);
            return;
        }
        int fd = m_root.open(*path, flags & ~O_CLOEXEC, mode);
        if (fd < 0) {
            complete_call(p, -system_error_from_linux(-fd));
            return;
        }
        file = std::make_shared<OpenFile>(OpenFile::Kind::HostFile, fd, *path, flags);
    }
    int guest_fd = p.files.install(std::move(file), close_on_exec);
    complete_call(p, guest_fd < 0 ? -E_MFILE : guest_fd);
}

void Kernel::sys_close(Process& p)
{
    complete_call(p, p.files.close(int32_t(p.entry_registers.arg1())) ? 0 : -E_BADF);
}

void Kernel::sys_read(Process& p)
{
    const Registers& registers = p.entry_registers;
    OpenFile* file = p.files.get(int32_t(registers.arg1()));
    int32_t count = int32_t(registers.arg3());
    if (!file || !file->is_readable()) {
        complete_call(p, -E_BADF);
        return;
    }
    if (count < 0) {
        complete_call(p, -E_INVAL);
        return;
    }
    if (file->kind() == OpenFile::Kind::GuiEvents) {
        complete_call(p, read_gui_event(p, registers.arg2(), uint32_t(count)));
        return;
    }

    // A read that would wait on a terminal or pipe must not stall the host:
    // it answers "Try again" instead.
    if (!file->is_regular()) {
        pollfd poll_fd { file->host_fd(), POLLIN, 0 };
        if (poll(&poll_fd, 1, 0) == 0) {
            complete_call(p, -E_AGAIN);
            return;
        }
    }
    std::vector<std::byte> buffer(std::min<size_t>(size_t(count), max_transfer));
    ssize_t n = ::read(file->host_fd(), buffer.data(), buffer.size());
    if (n < 0) {
        complete_call(p, -system_error_from_linux(errno));
        return;
    }
    if (!p.memory().write(registers.arg2(), std::span(buffer.data(), size_t(n)))) {
        // The bytes never reached the guest: a file gives them again next time.
        lseek(file->host_fd(), -n, SEEK_CUR);
        complete_call(p, -E_FAULT);
        return;
    }
    complete_call(p, int32_t(n));
}

void Kernel::sys_write(Process& p)
{
    const Registers& registers = p.entry_registers;
    OpenFile* file = p.files.get(int32_t(registers.arg1()));
    int32_t count = int32_t(registers.arg3());
    if (!file || !file->is_writable() || file->kind() != OpenFile::Kind::HostFile) {
        complete_call(p, -E_BADF);
        return;
    }
    if (count < 0) {
        complete_call(p, -E_INVAL);
        return;
    }
    std::vector<std::byte> buffer(std::min<size_t>(size_t(count), max_transfer));
    if (!p.memory().read(registers.arg2(), buffer)) {
        complete_call(p, -E_FAULT);
        return;
    }
    if (file->is_regular()) {
        ssize_t n = ::write(file->host_fd(), buffer.data(), buffer.size());
        complete_call(p, n < 0 ? -system_error_from_linux(errno) : int32_t(n));
        return;
    }
    // A pipe, terminal or socket may never be read: its bytes are queued and
    // written by another thread, and a guest whose output is full waits.
    ssize_t n = m_output.write(
        file->host_fd(), p.files.share(int32_t(registers.arg1())), std::span(buffer));
    if (n == 0 && !buffer.empty()) {
        p.output_wait = true;
        block(p);
        return;
    }
    complete_call(p, n < 0 ? -system_error_from_linux(int(-n)) : int32_t(n));
}

void Kernel::sys_isatty(Process& p)
{
    OpenFile* file = p.files.get(int32_t(p.entry_registers.arg1()));
    if (!file) {
        complete_call(p, -E_BADF);
        return;
    }
    bool tty = file->kind() == OpenFile::Kind::HostFile && isatty(file->host_fd());
    complete_call(p, tty ? 1 : -E_NOTTY);
}

} // namespace spawn::kernel
