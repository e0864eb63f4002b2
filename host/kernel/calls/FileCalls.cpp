// Files and devices: open, close, read, write, isatty and the debug console.
// The host holds every Linux descriptor; guests hold only numbers into their
// own table. What a read or write does is the device's (OpenFile.h).

#include "FileCalls.h"
#include "LinuxErrors.h"
#include "kernel/files/Console.h"
#include "kernel/files/GuiEventDevice.h"
#include "kernel/files/HostFile.h"
#include "kernel/files/RootFs.h"
#include "kernel/process/Process.h"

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

CallAnswer sys_dbgputch(CallContext& c)
{
    Process& p = c.process;
    // A console nobody reads keeps the guest waiting, never the host.
    if (!c.console.put(p.pid, char(p.entry_registers.arg1())))
        return CallAnswer::blocked(OutputWait {});
    return CallAnswer::value(0);
}

CallAnswer sys_open(CallContext& c)
{
    Process& p = c.process;
    const Registers& registers = p.entry_registers;
    GuestMemory::StringError error {};
    auto path = p.memory().read_string(registers.arg1(), max_path_length, &error);
    if (!path)
        return CallAnswer::error(system_error_from(error));
    int flags = int(registers.arg2()) & allowed_open_flags;
    unsigned mode = registers.arg3() & 0xffff;
    bool close_on_exec = flags & O_CLOEXEC;

    std::string normalized = normalize_guest_path(*path);
    if (int refused = c.refused_open(normalized))
        return CallAnswer::injected_error(refused);
    std::shared_ptr<OpenFile> file;
    if (normalized == GuiEventDevice::path) {
        if ((flags & O_ACCMODE) != O_RDONLY)
            return CallAnswer::error(E_ACCES);
        file = std::make_shared<GuiEventDevice>(flags);
    } else {
        if (!c.below_descriptor_budget())
            return CallAnswer::error(E_NFILE);
        auto fd = c.root.open(*path, flags & ~O_CLOEXEC, mode);
        if (!fd)
            return CallAnswer::error(system_error_from_linux(fd.error().errno_number()));
        file = open_host_descriptor(*fd, *path, flags, c.root.budget());
    }
    int guest_fd = p.files.install(std::move(file), close_on_exec);
    return guest_fd < 0 ? CallAnswer::error(E_MFILE) : CallAnswer::value(guest_fd);
}

CallAnswer sys_close(CallContext& c)
{
    Process& p = c.process;
    bool closed = p.files.close(int32_t(p.entry_registers.arg1()));
    return closed ? CallAnswer::value(0) : CallAnswer::error(E_BADF);
}

CallAnswer sys_read(CallContext& c)
{
    Process& p = c.process;
    return transfer(p, false, [&](OpenFile& file, uint32_t count) {
        return file.read(c, p.entry_registers.arg2(), count);
    });
}

CallAnswer sys_write(CallContext& c)
{
    Process& p = c.process;
    return transfer(p, true, [&](OpenFile& file, uint32_t count) {
        // A writer waiting for room is tried again at every change of every
        // pipe: each try must not copy its (up to 1 MiB) bytes again.
        if (file.write_would_wait(count))
            return CallAnswer::blocked(OutputWait {});
        std::vector<std::byte> buffer(count);
        if (!p.memory().read(p.entry_registers.arg2(), buffer))
            return CallAnswer::error(E_FAULT);
        return file.write(c, buffer);
    });
}

CallAnswer sys_isatty(CallContext& c)
{
    Process& p = c.process;
    OpenFile* file = p.files.get(int32_t(p.entry_registers.arg1()));
    if (!file)
        return CallAnswer::error(E_BADF);
    return file->is_terminal() ? CallAnswer::value(1) : CallAnswer::error(E_NOTTY);
}

} // namespace spawn::kernel
