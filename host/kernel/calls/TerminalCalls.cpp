// The host platform's extensions to the system's calls, what a terminal
// needs (abi/syscall_table.h, abi/terminal_calls.h): pipe, dup2, kill and
// read_folder. Each checks every guest pointer and bounds every size, and
// none makes the kernel thread wait.

#include "TerminalCalls.h"
#include "LinuxErrors.h"
#include "abi/terminal_calls.h"
#include "kernel/files/GuiEventDevice.h"
#include "kernel/files/PipeFile.h"
#include "kernel/files/RootFs.h"
#include "kernel/process/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

constexpr size_t max_path_length = 4095;

// The signals a guest may send: a check (0), and the three that end a
// program (it may catch SIGINT and SIGTERM). SIGCHLD stays the host's.
bool is_sendable_signal(int signal)
{
    return signal == 0 || signal == SIGINT || signal == SIGKILL || signal == SIGTERM;
}

uint8_t entry_type(int folder_fd, const char* name, unsigned char linux_type)
{
    if (linux_type == DT_UNKNOWN) {
        // The name is one component of a folder the host holds: nothing
        // to resolve, and a link is not followed.
        struct stat st;
        if (fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return SPAWN_FOLDER_ENTRY_OTHER;
        linux_type = S_ISREG(st.st_mode) ? DT_REG
            : S_ISDIR(st.st_mode)        ? DT_DIR
            : S_ISLNK(st.st_mode)        ? DT_LNK
                                         : DT_UNKNOWN;
    }
    switch (linux_type) {
    case DT_REG:
        return SPAWN_FOLDER_ENTRY_FILE;
    case DT_DIR:
        return SPAWN_FOLDER_ENTRY_FOLDER;
    case DT_LNK:
        return SPAWN_FOLDER_ENTRY_LINK;
    default:
        return SPAWN_FOLDER_ENTRY_OTHER;
    }
}

struct LinuxDirent {
    uint64_t inode;
    int64_t next; // where the entry after this one starts
    uint16_t size;
    uint8_t type;
    char name[1];
};

} // namespace

CallAnswer sys_pipe(CallContext& c)
{
    Process& p = c.process;
    const Registers& registers = p.entry_registers;
    GuestAddress ends = registers.arg1();
    int flags = int(registers.arg2());
    if (flags & ~(O_NONBLOCK | O_CLOEXEC | SPAWN_PIPE_TERMINAL))
        return CallAnswer::error(E_INVAL);
    // The pair must be able to land before anything is made.
    GuestMemory memory = p.memory();
    int32_t probe[2] = { -1, -1 };
    if (!memory.read(ends, std::as_writable_bytes(std::span(probe)))
        || !memory.write(ends, std::as_bytes(std::span(probe))))
        return CallAnswer::error(E_FAULT);

    auto buffer = std::make_shared<PipeBuffer>(c.change_notice());
    int status_flags = flags & O_NONBLOCK;
    bool close_on_exec = flags & O_CLOEXEC;
    bool terminal = flags & SPAWN_PIPE_TERMINAL;
    int read_fd = p.files.install(
        std::make_shared<PipeEnd>(buffer, O_RDONLY | status_flags, terminal), close_on_exec);
    if (read_fd < 0)
        return CallAnswer::error(E_MFILE);
    int write_fd = p.files.install(
        std::make_shared<PipeEnd>(buffer, O_WRONLY | status_flags, terminal), close_on_exec);
    if (write_fd < 0) {
        p.files.close(read_fd);
        return CallAnswer::error(E_MFILE);
    }
    int32_t pair[2] = { read_fd, write_fd };
    if (!memory.write(ends, std::as_bytes(std::span(pair)))) {
        // Unmapped since the probe (another thread of the guest's own): undo.
        p.files.close(read_fd);
        p.files.close(write_fd);
        return CallAnswer::error(E_FAULT);
    }
    return CallAnswer::value(0);
}

CallAnswer sys_dup2(CallContext& c)
{
    Process& p = c.process;
    int32_t from = int32_t(p.entry_registers.arg1());
    int32_t to = int32_t(p.entry_registers.arg2());
    OpenFile* file = p.files.get(from);
    if (!file || to < 0 || to >= FileTable::max_descriptors)
        return CallAnswer::error(E_BADF);
    if (from == to)
        return CallAnswer::value(to);
    // The event device is the caller's own queue, never handed to the next
    // program: every descriptor of it is closed at exec.
    bool close_on_exec = dynamic_cast<GuiEventDevice*>(file) != nullptr;
    p.files.install_at(to, file->shared_from_this(), close_on_exec);
    return CallAnswer::value(to);
}

CallAnswer sys_kill(CallContext& c)
{
    Process& p = c.process;
    int32_t pid = int32_t(p.entry_registers.arg1());
    int32_t signal = int32_t(p.entry_registers.arg2());
    // No process groups: only one process is named, by a positive pid.
    if (pid <= 0 || !is_sendable_signal(signal))
        return CallAnswer::error(E_INVAL);
    Process* target = c.find_process(pid);
    if (!target)
        return CallAnswer::error(E_SRCH);
    // A process may signal itself and its own children, nobody else.
    if (target != &p && target->parent != p.pid)
        return CallAnswer::error(E_PERM);
    if (signal == 0 || !target->is_alive())
        return CallAnswer::value(0);
    c.signal_process(*target, signal);
    // Killing itself, the caller is gone: nothing answers.
    return signal == SIGKILL && target == &p ? CallAnswer::ended() : CallAnswer::value(0);
}

CallAnswer sys_read_folder(CallContext& c)
{
    Process& p = c.process;
    GuestMemory memory = p.memory();
    GuestAddress request_address = p.entry_registers.arg1();
    auto request = memory.read_value<SPAWN_FolderRequest>(request_address);
    // The cookie goes back into the request: it must be writable too.
    if (!request || !memory.write_value(request_address, *request))
        return CallAnswer::error(E_FAULT);
    GuestMemory::StringError string_error {};
    auto path = memory.read_string(request->path, max_path_length, &string_error);
    if (!path)
        return CallAnswer::error(system_error_from(string_error));
    size_t room = std::min<size_t>(request->buffer_size, SPAWN_FOLDER_BUFFER_MAX);

    auto opened = c.root.open(*path, O_RDONLY | O_DIRECTORY, 0);
    if (!opened)
        return CallAnswer::error(system_error_from_linux(opened.error().errno_number()));
    int folder = *opened;
    uint64_t cookie = uint64_t(request->cookie_high) << 32 | request->cookie_low;
    if (cookie && lseek(folder, off_t(cookie), SEEK_SET) < 0) {
        ::close(folder);
        return CallAnswer::error(E_INVAL);
    }

    std::vector<std::byte> out;
    out.reserve(room);
    bool full = false;
    alignas(8) char linux_buffer[16384];
    while (!full) {
        long got = syscall(SYS_getdents64, folder, linux_buffer, sizeof linux_buffer);
        if (got <= 0) {
            if (got < 0 && out.empty()) {
                int error = errno;
                ::close(folder);
                return CallAnswer::error(system_error_from_linux(error));
            }
            break;
        }
        for (long at = 0; at < got;) {
            auto* entry = reinterpret_cast<LinuxDirent*>(linux_buffer + at);
            at += entry->size;
            size_t name_length = strnlen(entry->name, 256);
            bool dots = !strcmp(entry->name, ".") || !strcmp(entry->name, "..");
            if (!dots && name_length <= 255) {
                size_t size = (sizeof(SPAWN_FolderEntry) + name_length + 1 + 3) & ~size_t(3);
                if (out.size() + size > room) {
                    full = true;
                    break;
                }
                SPAWN_FolderEntry head { uint16_t(size),
                    entry_type(folder, entry->name, entry->type), uint8_t(name_length) };
                size_t start = out.size();
                out.resize(start + size);
                memcpy(out.data() + start, &head, sizeof head);
                memcpy(out.data() + start + sizeof head, entry->name, name_length);
            }
            cookie = uint64_t(entry->next);
        }
    }
    ::close(folder);
    if (full && out.empty())
        return CallAnswer::error(E_INVAL); // not even the first entry fits
    request->cookie_low = uint32_t(cookie);
    request->cookie_high = uint32_t(cookie >> 32);
    if (!memory.write(request->buffer, out) || !memory.write_value(request_address, *request))
        return CallAnswer::error(E_FAULT);
    return CallAnswer::value(int32_t(out.size()));
}

} // namespace spawn::kernel
