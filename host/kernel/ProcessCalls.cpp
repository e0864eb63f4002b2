// Processes: exit, getpid, fork, exec, waitpid, arguments, environment and
// the SIGCHLD action.

#include "ElfCheck.h"
#include "HostArea.h"
#include "Kernel.h"
#include "SystemErrors.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

constexpr uint32_t linux_i386_open = 5;
constexpr uint32_t linux_i386_close = 6;
constexpr uint32_t linux_i386_execve = 11;
constexpr uint32_t linux_i386_sigaction = 67;
constexpr uint32_t linux_i386_clone = 120;
constexpr uint32_t linux_clone_parent = 0x00008000;

constexpr size_t max_path_length = 4095; // Linux's own limit, the NUL counted

int32_t from_linux(int32_t linux_result)
{
    return linux_result < 0 ? -system_error_from_linux(-linux_result) : linux_result;
}

} // namespace

void Kernel::sys_exit(Process& p)
{
    p.exit_status = int(p.entry_registers.arg1() & 0xff);
    if (m_trace.enabled())
        m_trace.write_note(p.pid, p.traced_call, "= ?");
    // The call does not return: the process ends here, with the status kept.
    kill(p.linux_pid, SIGKILL);
}

void Kernel::sys_getpid(Process& p)
{
    complete_call(p, p.pid);
}

void Kernel::sys_get_arguments(Process& p)
{
    GuestMemory memory = p.memory();
    int32_t count = int32_t(p.arguments.size());
    bool ok = memory.write_value(p.entry_registers.arg1(), count)
        && memory.write_value(p.entry_registers.arg2(), p.argv_address);
    complete_call(p, ok ? 0 : -E_FAULT);
}

void Kernel::sys_get_environment(Process& p)
{
    bool ok = p.memory().write_value(p.entry_registers.arg1(), p.envp_address);
    complete_call(p, ok ? 0 : -E_FAULT);
}

void Kernel::sys_fork(Process& p)
{
    // Zombies count: a guest that never reaps cannot fill the host's table.
    // So do forks whose child the host has not seen yet: siblings forking at
    // the same moment cannot all pass the check before any child is known.
    size_t coming = 0;
    for (auto& [pid, process] : m_processes)
        coming += process->fork_in_flight;
    if (m_processes.size() + coming >= size_t(m_config.max_processes)) {
        complete_call(p, -E_AGAIN);
        return;
    }
    // The child is made the host's own child (CLONE_PARENT): the host reaps
    // every guest and keeps the zombies for the guest parents itself.
    LinuxCall clone { linux_i386_clone, linux_clone_parent | SIGCHLD, 0, 0, 0, 0, 0 };
    p.forked_child = 0;
    p.fork_in_flight = true;
    reissue(p, clone, [this](Process& parent, int32_t result) {
        parent.fork_in_flight = false;
        // The child may already have ended (and left the Linux pid table) by
        // the time fork returns in the parent: answer with the id the fork
        // event gave it.
        if (result < 0 || !parent.forked_child) {
            complete_call(parent, result < 0 ? from_linux(result) : -E_AGAIN);
            return;
        }
        complete_call(parent, parent.forked_child);
    });
}

void Kernel::sys_execve(Process& p)
{
    GuestMemory memory = p.memory();
    const Registers& registers = p.entry_registers;
    GuestMemory::StringError error {};
    auto path = memory.read_string(registers.arg1(), max_path_length, &error);
    if (!path) {
        complete_call(p, -system_error_from(error));
        return;
    }
    // A null vector is an empty one.
    auto read_vector = [&](GuestAddress address) -> std::optional<std::vector<std::string>> {
        if (!address)
            return std::vector<std::string> {};
        return memory.read_string_vector(address, max_exec_strings, max_exec_bytes);
    };
    auto arguments = read_vector(registers.arg2());
    auto environment = read_vector(registers.arg3());
    if (!arguments || !environment) {
        complete_call(p, -E_FAULT);
        return;
    }

    int fd = m_root.open(*path, O_RDONLY, 0);
    if (fd < 0) {
        complete_call(p, -system_error_from_linux(-fd));
        return;
    }
    // A file a guest may write could change between the check and Linux's
    // load (into a script for a host interpreter, say): such a one is
    // checked and executed as a sealed copy.
    uint64_t copied_bytes = 0;
    if (!m_root.is_read_only(fd)) {
        int copy = unchangeable_copy(fd);
        close(fd);
        if (copy < 0) {
            complete_call(p, -system_error_from_linux(-copy));
            return;
        }
        fd = copy;
        struct stat st { };
        fstat(fd, &st);
        copied_bytes = (uint64_t(st.st_size) + 4095) & ~uint64_t(4095);
    }
    uint32_t image_size = 0;
    if (int check = check_guest_executable(fd, &image_size); check < 0) {
        close(fd);
        complete_call(p, -system_error_from_linux(-check));
        return;
    }
    // The copy lives as long as the program: it counts against the same
    // budget as the program's mappings (both are at most 256 MiB).
    image_size = uint32_t(image_size + copied_bytes);

    // Linux executes exactly the file the host resolved and checked, reached
    // through the host's own descriptor, never by the guest's name again; it
    // reads the path and the vectors the host checked from the host area.
    std::string resolved = "/proc/" + std::to_string(m_host_pid) + "/fd/" + std::to_string(fd);
    GuestAddress base = HostArea::input(p.host_area);
    std::vector<std::byte> image;
    auto append = [&image](const void* data, size_t size) {
        auto bytes = static_cast<const std::byte*>(data);
        image.insert(image.end(), bytes, bytes + size);
    };
    append(resolved.c_str(), resolved.size() + 1);
    image.resize((image.size() + 3) & ~size_t(3));
    GuestAddress argv = base + uint32_t(image.size());
    GuestAddress envp = argv + uint32_t(4 * (arguments->size() + 1));
    GuestAddress strings = envp + uint32_t(4 * (environment->size() + 1));
    std::vector<uint32_t> pointers;
    for (auto* vector : { &*arguments, &*environment }) {
        for (auto& string : *vector) {
            pointers.push_back(strings);
            strings += uint32_t(string.size() + 1);
        }
        pointers.push_back(0);
    }
    append(pointers.data(), pointers.size() * 4);
    for (auto* vector : { &*arguments, &*environment })
        for (auto& string : *vector)
            append(string.c_str(), string.size() + 1);
    if (write_host_area(p, image) != base) {
        close(fd);
        complete_call(p, -E_FAULT);
        return;
    }
    p.exec_arguments = std::move(*arguments);
    p.exec_environment = std::move(*environment);
    p.exec_image_size = image_size;
    p.exec_happened = false;
    p.loading_program = true;
    LinuxCall execve { linux_i386_execve, base, argv, envp, 0, 0, 0 };
    reissue(p, execve, [this, fd](Process& process, int32_t result) {
        close(fd);
        process.loading_program = false;
        if (process.exec_happened) {
            process.exec_happened = false;
            if (m_trace.enabled())
                m_trace.write_result(process.pid, process.traced_call, 0);
            resume(process);
            return;
        }
        complete_call(process, from_linux(result));
    });
}

void Kernel::sys_waitpid(Process& p)
{
    const Registers& registers = p.entry_registers;
    GuestPid target = int32_t(registers.arg1());
    uint32_t options = registers.arg3();
    constexpr uint32_t wnohang = 1;

    bool has_child = false;
    for (auto& [pid, process] : m_processes)
        if (process->parent == p.pid && (target <= 0 || target == pid))
            has_child = true;
    if (!has_child) {
        complete_call(p, -E_CHILD);
        return;
    }
    p.waitpid_wait = WaitpidWait { target, registers.arg2() };
    if (try_complete_waitpid(p))
        return;
    if (options & wnohang) {
        complete_call(p, 0);
        return;
    }
    block(p);
}

bool Kernel::try_complete_waitpid(Process& p)
{
    const WaitpidWait& wait = *p.waitpid_wait;
    for (auto& [pid, process] : m_processes) {
        if (process->parent != p.pid || process->state != Process::State::Zombie)
            continue;
        if (wait.target > 0 && wait.target != pid)
            continue;
        if (wait.status_address
            && !p.memory().write_value(wait.status_address, int32_t(process->wait_status))) {
            complete_call(p, -E_FAULT);
            return true;
        }
        GuestPid reaped = pid;
        m_processes.erase(reaped);
        complete_call(p, reaped);
        return true;
    }
    return false;
}

void Kernel::sys_sigaction(Process& p)
{
    const Registers& registers = p.entry_registers;
    int signal = int32_t(registers.arg1());
    if (signal < 1 || signal > 31 || signal == SIGKILL || signal == SIGSTOP) {
        complete_call(p, -E_INVAL);
        return;
    }
    // The record is the i386 one: handler, mask, flags, restorer. Both
    // pointers are checked before anything changes: a refused call installs
    // nothing. Linux reads the new action from the host area and writes the
    // old one there; the host copies it out.
    GuestMemory memory = p.memory();
    uint32_t action[4] = {};
    GuestAddress new_action = registers.arg2();
    GuestAddress old_action = registers.arg3();
    if (new_action && !memory.read(new_action, std::as_writable_bytes(std::span(action)))) {
        complete_call(p, -E_FAULT);
        return;
    }
    uint32_t old_record[4] = {};
    if (old_action
        && (!memory.read(old_action, std::as_writable_bytes(std::span(old_record)))
            || !memory.write(old_action, std::as_bytes(std::span(old_record))))) {
        complete_call(p, -E_FAULT);
        return;
    }
    GuestAddress linux_new_action = 0;
    if (new_action) {
        // Handlers always return through the kernel's own trampoline, the one
        // signal return the host lets through.
        constexpr uint32_t allowed_flags
            = SA_NOCLDSTOP | SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND;
        action[2] &= allowed_flags;
        action[3] = 0;
        linux_new_action = write_host_area(p, std::as_bytes(std::span(action)));
        if (!linux_new_action) {
            complete_call(p, -E_FAULT);
            return;
        }
    }
    uint32_t handler = action[0];
    GuestAddress linux_old_action = old_action ? HostArea::output(p.host_area) : 0;
    LinuxCall call { linux_i386_sigaction, uint32_t(signal), linux_new_action, linux_old_action, 0,
        0, 0 };
    reissue(
        p, call, [this, signal, handler, new_action, old_action](Process& process, int32_t result) {
            if (result == 0 && new_action && signal == SIGCHLD)
                process.sigchld_handler = handler;
            if (result == 0 && old_action) {
                GuestMemory memory = process.memory();
                uint32_t old_record[4];
                if (!memory.read(HostArea::output(process.host_area),
                        std::as_writable_bytes(std::span(old_record)))
                    || !memory.write(old_action, std::as_bytes(std::span(old_record))))
                    result = -EFAULT;
            }
            complete_call(process, from_linux(result));
        });
}

void Kernel::sys_signal_return(Process& p)
{
    // Only the kernel's trampoline may return from a handler; any other
    // attempt at a Linux call is refused like every unknown number.
    GuestAddress trap_address = p.entry_registers.eip() - 2;
    if (trap_address < p.vdso_start || trap_address >= p.vdso_end) {
        complete_call(p, -E_NOSYS);
        return;
    }
    LinuxCall call { p.entry_registers.call_number(), uint32_t(p.entry_registers.raw.rbx),
        uint32_t(p.entry_registers.raw.rcx), uint32_t(p.entry_registers.raw.rdx),
        uint32_t(p.entry_registers.raw.rsi), uint32_t(p.entry_registers.raw.rdi),
        uint32_t(p.entry_registers.raw.rbp) };
    // The return restores the interrupted registers itself: leave them be.
    reissue(p, call, [this](Process& process, int32_t) { resume(process); });
}

void Kernel::map_host_fd(Process& p, int host_fd, uint32_t size, uint32_t prot, uint32_t flags,
    uint32_t offset, std::function<void(Process&, int32_t)> done)
{
    std::string path = "/proc/" + std::to_string(m_host_pid) + "/fd/" + std::to_string(host_fd);
    GuestAddress scratch
        = write_host_area(p, std::as_bytes(std::span(path.c_str(), path.size() + 1)));
    if (!scratch) {
        done(p, -E_FAULT);
        return;
    }
    constexpr uint32_t linux_i386_mmap2 = 192;
    constexpr uint32_t linux_o_cloexec = 0x80000;
    uint32_t open_flags = (prot & 2 ? O_RDWR : O_RDONLY) | linux_o_cloexec;
    LinuxCall open { linux_i386_open, scratch, open_flags, 0, 0, 0, 0 };
    reissue(p, open, [=, this](Process& process, int32_t guest_fd) {
        if (guest_fd < 0) {
            done(process, from_linux(guest_fd));
            return;
        }
        LinuxCall mmap2 { linux_i386_mmap2, 0, size, prot, flags, uint32_t(guest_fd),
            offset / 4096 };
        reissue(process, mmap2, [=, this](Process& process, int32_t address) {
            LinuxCall close { linux_i386_close, uint32_t(guest_fd), 0, 0, 0, 0, 0 };
            reissue(process, close, [=](Process& process, int32_t) {
                done(process, address < 0 && address > -4096 ? from_linux(address) : address);
            });
        });
    });
}

} // namespace spawn::kernel
