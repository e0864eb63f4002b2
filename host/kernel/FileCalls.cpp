// Files and devices: open, close, read, write, isatty and the debug console.
// The host holds every Linux descriptor; guests hold only numbers into their
// own table. What a read or write does is the device's (OpenFile.h).

#include "GuiEventDevice.h"
#include "HostFile.h"
#include "Kernel.h"
#include "LinuxErrors.h"

#include <fcntl.h>

namespace spawn::kernel {

namespace {

// Linux's own limit, the NUL counted: 4095 characters.
constexpr size_t max_path_length = 4095;
// Larger transfers are served in parts, as short reads and writes.
constexpr size_t max_transfer = 1024 * 1024;

// The open flags the system may pass; the values are the i386 kernel's,
// which agree with the host's for every one of them.
constexpr int allowed_open_flags = O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NONBLOCK
    | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A read or write (fd, buffer, count): the descriptor must allow it and the
// count be whole; larger counts are served in parts.
template<typename Move> CallAnswer transfer(Process& p, bool writing, Move move)
{
    OpenFile* file = p.files.get(int32_t(p.entry_registers.arg1()));
    int32_t count = int32_t(p.entry_registers.arg3());
    if (!file || !(writing ? file->is_writable() : file->is_readable()))
        return CallAnswer::error(E_BADF);
    if (count < 0)
        return CallAnswer::error(E_INVAL);
    return move(*file, uint32_t(std::min<size_t>(size_t(count), max_transfer)));
}

} // namespace

CallAnswer Kernel::sys_dbgputch(Process& p)
{
    // A console nobody reads keeps the guest waiting, never the host.
    if (!m_console.put(p.pid, char(p.entry_registers.arg1())))
        return CallAnswer::blocked(OutputWait {});
    return CallAnswer::value(0);
}

CallAnswer Kernel::sys_open(Process& p)
{
    const Registers& registers = p.entry_registers;
    GuestMemory::StringError error {};
    auto path = p.memory().read_string(registers.arg1(), max_path_length, &error);
    if (!path)
        return CallAnswer::error(system_error_from(error));
    int flags = int(registers.arg2()) & allowed_open_flags;
    unsigned mode = registers.arg3() & 0xffff;
    bool close_on_exec = flags & O_CLOEXEC;

    std::string normalized = normalize_guest_path(*path);
    if (!m_config.fail_open_path.empty()
        && normalized == normalize_guest_path(m_config.fail_open_path))
        return CallAnswer::error(m_config.fail_open_error);
    std::shared_ptr<OpenFile> file;
    if (normalized == GuiEventDevice::path) {
        if ((flags & O_ACCMODE) != O_RDONLY)
            return CallAnswer::error(E_ACCES);
        file = std::make_shared<GuiEventDevice>(flags);
    } else {
        if (OpenFile::host_descriptors_held() >= m_file_descriptor_budget)
            return CallAnswer::error(E_NFILE);
        int fd = m_root.open(*path, flags & ~O_CLOEXEC, mode);
        if (fd < 0)
            return CallAnswer::error(system_error_from_linux(-fd));
        file = open_host_descriptor(fd, *path, flags, m_root.budget());
    }
    int guest_fd = p.files.install(std::move(file), close_on_exec);
    return guest_fd < 0 ? CallAnswer::error(E_MFILE) : CallAnswer::value(guest_fd);
}

CallAnswer Kernel::sys_close(Process& p)
{
    bool closed = p.files.close(int32_t(p.entry_registers.arg1()));
    return closed ? CallAnswer::value(0) : CallAnswer::error(E_BADF);
}

CallAnswer Kernel::sys_read(Process& p)
{
    return transfer(p, false, [&](OpenFile& file, uint32_t count) {
        DeviceContext context = device_context(p);
        return file.read(context, p.entry_registers.arg2(), count);
    });
}

CallAnswer Kernel::sys_write(Process& p)
{
    return transfer(p, true, [&](OpenFile& file, uint32_t count) {
        // A writer waiting for room is tried again at every change of every
        // pipe: each try must not copy its (up to 1 MiB) bytes again.
        if (file.write_would_wait(count))
            return CallAnswer::blocked(OutputWait {});
        std::vector<std::byte> buffer(count);
        if (!p.memory().read(p.entry_registers.arg2(), buffer))
            return CallAnswer::error(E_FAULT);
        DeviceContext context = device_context(p);
        return file.write(context, buffer);
    });
}

CallAnswer Kernel::sys_isatty(Process& p)
{
    OpenFile* file = p.files.get(int32_t(p.entry_registers.arg1()));
    if (!file)
        return CallAnswer::error(E_BADF);
    return file->is_terminal() ? CallAnswer::value(1) : CallAnswer::error(E_NOTTY);
}

} // namespace spawn::kernel
