// Re-issue: the few services that must happen inside the guest (mappings,
// fork, exec, signal actions) are Linux calls the host loads into the
// guest's registers at its checked int 0x80; the guest makes them, and the
// host answers the guest's own call from what Linux answered. What Linux
// reads for them lies in the host area, never in memory the guest chose.

#include "Reissue.h"

#include "HostArea.h"
#include "LinuxI386.h"
#include "kernel/KernelServices.h"
#include "kernel/calls/LinuxErrors.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>

namespace spawn::kernel {

namespace {

// The entry of a re-issued call is the trap the host checked, right after
// it, with the registers the host loaded.
bool is_reissued_trap(const Registers& entry, const Registers& loaded)
{
    auto low = [](uint64_t value) { return uint32_t(value); };
    return entry.in_compat_mode() && low(entry.raw.rip) == low(loaded.raw.rip) + 2
        && low(entry.raw.orig_rax) == low(loaded.raw.rax)
        && low(entry.raw.rbx) == low(loaded.raw.rbx) && low(entry.raw.rcx) == low(loaded.raw.rcx)
        && low(entry.raw.rdx) == low(loaded.raw.rdx) && low(entry.raw.rsi) == low(loaded.raw.rsi)
        && low(entry.raw.rdi) == low(loaded.raw.rdi) && low(entry.raw.rbp) == low(loaded.raw.rbp)
        && low(entry.raw.rsp) == low(loaded.raw.rsp);
}

} // namespace

void Reissue::reissue(Process& p, const LinuxCall& call, ReissueDone done)
{
    // The guest trapped with int 0x80 (2 bytes); stepping back over it makes
    // it trap again, this time into Linux with the host's call.
    GuestAddress trap_address = p.entry_registers.eip() - 2;
    auto instruction = p.memory().read_value<uint16_t>(trap_address);
    if (!instruction || *instruction != 0x80cd) {
        // Not a trap that can be stepped back over: the step fails as a
        // Linux call would, so its continuation undoes what it set up.
        Kernel::Services context(m_kernel, p);
        m_kernel.settle(p, done(context, -ENOSYS));
        return;
    }
    Registers registers = p.entry_registers;
    registers.raw.rip = trap_address;
    registers.raw.rax = call.number;
    registers.raw.rbx = call.ebx;
    registers.raw.rcx = call.ecx;
    registers.raw.rdx = call.edx;
    registers.raw.rsi = call.esi;
    registers.raw.rdi = call.edi;
    registers.raw.rbp = call.ebp;
    // The trap stopped at is skipped; the guest makes the host's call afresh.
    Registers loaded = registers;
    if (p.at_seccomp_stop())
        loaded.raw.orig_rax = uint64_t(-1);
    ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &loaded.raw);
    p.enter(p.at_call_entry() ? TrapStep::ReissueSkippedExit : TrapStep::ReissueEntry);
    p.reissue.done = std::move(done);
    p.reissue.loaded = registers;
    p.enter(Process::Phase::Reissuing);
    ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
}

void Reissue::continue_reissue(Process& p, const Registers& stop)
{
    switch (p.trap_step()) {
    case TrapStep::None:
    case TrapStep::SeccompEntry:
        return;
    case TrapStep::ReissueSkippedExit:
        p.enter(TrapStep::ReissueEntry);
        ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        return;
    case TrapStep::ReissueEntry:
        if (!is_reissued_trap(stop, p.reissue.loaded)) {
            // The guest reached some other trap than the one the host checked
            // (its code changed under it in shared memory): Linux must not
            // run that call.
            Registers refused = stop;
            refused.raw.orig_rax = uint64_t(-1);
            ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &refused.raw);
            m_kernel.end_process(p, SIGSYS, "made a call of its own inside one the host set up");
            return;
        }
        p.enter(TrapStep::ReissueExit);
        ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        return;
    case TrapStep::ReissueExit: {
        p.enter(TrapStep::None);
        p.enter(Process::Phase::BetweenSteps);
        auto done = std::move(p.reissue.done);
        p.reissue.done = nullptr;
        Kernel::Services context(m_kernel, p);
        m_kernel.settle(p, done(context, stop.result()));
        return;
    }
    }
}

CallAnswer Reissue::reserve_host_area(Process&)
{
    // Private and anonymous: never shared with another process; a fork child
    // gets a copy of its own.
    LinuxCall mmap2 { linux_i386::mmap2, 0, HostArea::size, PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS, uint32_t(-1), 0 };
    return CallAnswer::reissue(mmap2, [this](CallContext& context, int32_t address) {
        Process& process = context.process;
        if (linux_i386::failed(address)) {
            m_kernel.end_process(process, SIGKILL, "had no room for its host area");
            return CallAnswer::ended();
        }
        LinuxCall mprotect { linux_i386::mprotect, HostArea::input(uint32_t(address)),
            HostArea::input_size, PROT_READ, 0, 0, 0 };
        return CallAnswer::reissue(mprotect, [this, address](CallContext& context, int32_t result) {
            Process& process = context.process;
            if (linux_i386::failed(result)) {
                m_kernel.end_process(process, SIGKILL, "could not protect its host area");
                return CallAnswer::ended();
            }
            process.host_area = uint32_t(address);
            // Now the call the program made can be served.
            return m_kernel.serve(process);
        });
    });
}

GuestAddress Reissue::write_host_area(Process& p, std::span<const std::byte> data)
{
    GuestAddress input = HostArea::input(p.host_area);
    if (!p.host_area || data.size() > HostArea::input_size
        || !p.memory().write_past_protection(input, data))
        return 0;
    return input;
}

CallAnswer Reissue::map_host_fd(Process& p, int host_fd, uint32_t size, uint32_t prot,
    uint32_t flags, uint32_t offset, GuestAddress address, ReissueDone done)
{
    Kernel::Services context(m_kernel, p);
    std::string path = context.host_descriptor_path(host_fd);
    GuestAddress scratch
        = write_host_area(p, std::as_bytes(std::span(path.c_str(), path.size() + 1)));
    if (!scratch)
        return done(context, -E_FAULT);
    uint32_t open_flags = (prot & 2 ? O_RDWR : O_RDONLY) | linux_i386::o_cloexec;
    LinuxCall open { linux_i386::open, scratch, open_flags, 0, 0, 0, 0 };
    return CallAnswer::reissue(open, [=](CallContext& opened, int32_t guest_fd) {
        if (guest_fd < 0)
            return done(opened, from_linux(guest_fd));
        LinuxCall mmap2 { linux_i386::mmap2, address, size, prot, flags, uint32_t(guest_fd),
            offset / 4096 };
        return CallAnswer::reissue(mmap2, [=](CallContext&, int32_t mapped) {
            LinuxCall close { linux_i386::close, uint32_t(guest_fd), 0, 0, 0, 0, 0 };
            return CallAnswer::reissue(close, [=](CallContext& closed, int32_t) {
                return done(closed, linux_i386::failed(mapped) ? from_linux(mapped) : mapped);
            });
        });
    });
}

} // namespace spawn::kernel
