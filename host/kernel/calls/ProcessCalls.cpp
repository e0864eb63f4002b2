// Processes: exit, getpid, fork, exec, waitpid, arguments and environment.

#include "ProcessCalls.h"
#include "LinuxErrors.h"
#include "kernel/files/RootFs.h"
#include "kernel/process/ElfCheck.h"
#include "kernel/process/Process.h"
#include "kernel/trap/HostArea.h"
#include "kernel/trap/LinuxI386.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

constexpr size_t max_path_length = 4095; // Linux's own limit, the NUL counted

} // namespace

CallAnswer sys_exit(CallContext& c)
{
    Process& p = c.process;
    p.exit_status = int(p.entry_registers.arg1() & 0xff);
    // The call does not return: the process ends here, with the status kept.
    kill(p.linux_pid, SIGKILL);
    return CallAnswer::never_returns();
}

CallAnswer sys_getpid(CallContext& c)
{
    return CallAnswer::value(c.process.pid);
}

CallAnswer sys_get_arguments(CallContext& c)
{
    Process& p = c.process;
    GuestMemory memory = p.memory();
    int32_t count = int32_t(p.arguments.size());
    bool ok = memory.write_value(p.entry_registers.arg1(), count)
        && memory.write_value(p.entry_registers.arg2(), p.argv_address);
    return ok ? CallAnswer::value(0) : CallAnswer::error(E_FAULT);
}

CallAnswer sys_get_environment(CallContext& c)
{
    Process& p = c.process;
    bool ok = p.memory().write_value(p.entry_registers.arg1(), p.envp_address);
    return ok ? CallAnswer::value(0) : CallAnswer::error(E_FAULT);
}

CallAnswer sys_fork(CallContext& c)
{
    Process& p = c.process;
    if (!c.below_process_limit())
        return CallAnswer::error(E_AGAIN);
    // The child is made the host's own child (CLONE_PARENT): the host reaps
    // every guest and keeps the zombies for the guest parents itself.
    // Clone reads no ebp: the child carries the forker's pid there, so a
    // child whose parent was killed before Linux reported the fork can
    // still be told whose it was (Kernel::hold_unclaimed_child).
    LinuxCall clone { linux_i386::clone, linux_i386::clone_parent | SIGCHLD, 0, 0, 0, 0,
        uint32_t(p.pid) };
    p.forked_child = 0;
    p.enter(ForkStep::Forking);
    return CallAnswer::reissue(clone, [](CallContext& context, int32_t result) {
        Process& parent = context.process;
        parent.enter(ForkStep::None);
        // The child may already have ended (and left the Linux pid table) by
        // the time fork returns in the parent: answer with the id the fork
        // event gave it.
        if (result < 0 || !parent.forked_child)
            return CallAnswer::value(result < 0 ? from_linux(result) : -E_AGAIN);
        return CallAnswer::value(parent.forked_child);
    });
}

CallAnswer sys_execve(CallContext& c)
{
    Process& p = c.process;
    GuestMemory memory = p.memory();
    const Registers& registers = p.entry_registers;
    GuestMemory::StringError error {};
    auto path = memory.read_string(registers.arg1(), max_path_length, &error);
    if (!path)
        return CallAnswer::error(system_error_from(error));
    // A null vector is an empty one.
    auto read_vector = [&](GuestAddress address) -> std::optional<std::vector<std::string>> {
        if (!address)
            return std::vector<std::string> {};
        return memory.read_string_vector(address, max_exec_strings, max_exec_bytes);
    };
    auto arguments = read_vector(registers.arg2());
    auto environment = read_vector(registers.arg3());
    if (!arguments || !environment)
        return CallAnswer::error(E_FAULT);

    auto opened = c.root.open(*path, O_RDONLY, 0);
    if (!opened)
        return CallAnswer::error(system_error_from_linux(opened.error().errno_number()));
    int fd = *opened;
    // A file a guest may write could change between the check and Linux's
    // load (into a script for a host interpreter, say): such a one is
    // checked and executed as a sealed copy.
    uint64_t copied_bytes = 0;
    if (!c.root.is_read_only(fd)) {
        auto copy = unchangeable_copy(fd);
        close(fd);
        if (!copy)
            return CallAnswer::error(system_error_from_linux(copy.error().errno_number()));
        fd = *copy;
        struct stat st { };
        fstat(fd, &st);
        copied_bytes = (uint64_t(st.st_size) + 4095) & ~uint64_t(4095);
    }
    auto loaded_size = check_guest_executable(fd);
    if (!loaded_size) {
        close(fd);
        return CallAnswer::error(system_error_from_linux(loaded_size.error().errno_number()));
    }
    // The copy lives as long as the program: it counts against the same
    // budget as the program's mappings (both are at most 256 MiB).
    uint32_t image_size = uint32_t(*loaded_size + copied_bytes);

    // Linux executes exactly the file the host resolved and checked, reached
    // through the host's own descriptor, never by the guest's name again; it
    // reads the path and the vectors the host checked from the host area.
    std::string resolved = c.host_descriptor_path(fd);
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
    if (c.write_host_area(image) != base) {
        close(fd);
        return CallAnswer::error(E_FAULT);
    }
    p.exec.arguments = std::move(*arguments);
    p.exec.environment = std::move(*environment);
    p.exec.image_size = image_size;
    p.enter(ExecStep::Loading);
    LinuxCall execve { linux_i386::execve, base, argv, envp, 0, 0, 0 };
    return CallAnswer::reissue(execve, [fd](CallContext& context, int32_t result) {
        Process& process = context.process;
        close(fd);
        bool loaded = process.exec_step() == ExecStep::Loaded;
        process.enter(ExecStep::None);
        if (loaded) // the new program starts with the registers Linux gave it
            return CallAnswer::resume(0);
        return CallAnswer::value(from_linux(result));
    });
}

CallAnswer sys_waitpid(CallContext& c)
{
    Process& p = c.process;
    const Registers& registers = p.entry_registers;
    GuestPid target = int32_t(registers.arg1());
    uint32_t options = registers.arg3();
    constexpr uint32_t wnohang = 1;

    if (!c.has_child(target))
        return CallAnswer::error(E_CHILD);
    WaitpidWait wait { target, registers.arg2() };
    if (auto answer = waitpid_answer(c, wait))
        return std::move(*answer);
    if (options & wnohang)
        return CallAnswer::value(0);
    return CallAnswer::blocked(wait);
}

std::optional<CallAnswer> waitpid_answer(CallContext& c, const WaitpidWait& wait)
{
    Process* child = c.ended_child(wait.target);
    if (!child)
        return std::nullopt;
    if (wait.status_address
        && !c.process.memory().write_value(wait.status_address, int32_t(child->wait_status)))
        return CallAnswer::error(E_FAULT);
    GuestPid reaped = child->pid;
    c.reap(reaped);
    return CallAnswer::value(reaped);
}

} // namespace spawn::kernel
