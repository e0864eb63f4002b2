// The signal calls: the SIGCHLD action (the one signal the system uses) and
// the signal return, the only Linux call a guest may make itself.

#include "SignalCalls.h"
#include "LinuxErrors.h"
#include "abi/call_records.h"
#include "kernel/process/Process.h"
#include "kernel/trap/HostArea.h"
#include "kernel/trap/LinuxI386.h"

#include <cerrno>
#include <csignal>

namespace spawn::kernel {

CallAnswer sys_sigaction(CallContext& c)
{
    Process& p = c.process;
    const Registers& registers = p.entry_registers;
    int signal = int32_t(registers.arg1());
    // SIGSYS is the seccomp filter's: a guest may neither catch nor ignore it.
    if (signal < 1 || signal > 31 || signal == SIGKILL || signal == SIGSTOP || signal == SIGSYS)
        return CallAnswer::error(E_INVAL);
    // The record is the i386 one: handler, mask, flags, restorer. Both
    // pointers are checked before anything changes: a refused call installs
    // nothing. Linux reads the new action from the host area and writes the
    // old one there; the host copies it out.
    GuestMemory memory = p.memory();
    SYS_SignalAction action {};
    GuestAddress new_action = registers.arg2();
    GuestAddress old_action = registers.arg3();
    if (new_action) {
        auto read = memory.read_value<SYS_SignalAction>(new_action);
        if (!read)
            return CallAnswer::error(E_FAULT);
        action = *read;
    }
    if (old_action) {
        auto old_record = memory.read_value<SYS_SignalAction>(old_action);
        if (!old_record || !memory.write_value(old_action, *old_record))
            return CallAnswer::error(E_FAULT);
    }
    GuestAddress linux_new_action = 0;
    if (new_action) {
        // Handlers always return through the kernel's own trampoline, the one
        // signal return the host lets through.
        constexpr uint32_t allowed_flags
            = SA_NOCLDSTOP | SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND;
        action.flags &= allowed_flags;
        action.restorer = 0;
        linux_new_action = c.write_host_area(std::as_bytes(std::span(&action, 1)));
        if (!linux_new_action)
            return CallAnswer::error(E_FAULT);
    }
    uint32_t handler = action.handler;
    GuestAddress linux_old_action = old_action ? HostArea::output(p.host_area) : 0;
    LinuxCall call { linux_i386::sigaction, uint32_t(signal), linux_new_action, linux_old_action, 0,
        0, 0 };
    return CallAnswer::reissue(
        call, [signal, handler, new_action, old_action](CallContext& context, int32_t result) {
            Process& process = context.process;
            if (result == 0 && new_action && signal == SIGCHLD)
                process.sigchld_handler = handler;
            if (result == 0 && old_action) {
                GuestMemory memory = process.memory();
                auto old_record
                    = memory.read_value<SYS_SignalAction>(HostArea::output(process.host_area));
                if (!old_record || !memory.write_value(old_action, *old_record))
                    result = -EFAULT;
            }
            return CallAnswer::value(from_linux(result));
        });
}

CallAnswer sys_signal_return(CallContext& c)
{
    Process& p = c.process;
    // Only the kernel's trampoline may return from a handler; any other
    // attempt at a Linux call is refused like every unknown number.
    GuestAddress trap_address = p.entry_registers.eip() - 2;
    if (trap_address < p.vdso_start || trap_address >= p.vdso_end)
        return CallAnswer::error(E_NOSYS);
    const Registers& registers = p.entry_registers;
    LinuxCall call { registers.call_number(), uint32_t(registers.raw.rbx),
        uint32_t(registers.raw.rcx), uint32_t(registers.raw.rdx), uint32_t(registers.raw.rsi),
        uint32_t(registers.raw.rdi), uint32_t(registers.raw.rbp) };
    // The return restores the interrupted registers itself: leave them be.
    return CallAnswer::reissue(call, [](CallContext&, int32_t) { return CallAnswer::resume(); });
}

} // namespace spawn::kernel
