// Stops: what waitpid reports for a guest, and serving the call at its trap.
// Every call goes through the call table and is answered in one place,
// settle(), whatever its handler answered.

#include "Stops.h"

#include "kernel/KernelServices.h"
#include "kernel/calls/LinuxErrors.h"

#include <algorithm>
#include <csignal>
#include <sys/ptrace.h>
#include <sys/wait.h>

namespace spawn::kernel {

void Stops::handle_wait_status(pid_t linux_pid, int status)
{
    Process* p = m_kernel.process_by_linux_pid(linux_pid);
    if (!p) {
        // A fork child can report its first stop before its parent's fork
        // event names it.
        if (WIFSTOPPED(status))
            m_kernel.hold_unclaimed_child(linux_pid);
        return;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        m_kernel.handle_exit(*p, status);
        return;
    }
    if (!WIFSTOPPED(status))
        return;
    int signal = WSTOPSIG(status);
    if (signal == (SIGTRAP | 0x80))
        handle_syscall_stop(*p);
    else if (signal == SIGTRAP && (status >> 16) != 0)
        handle_event_stop(*p, status >> 16);
    else
        m_kernel.handle_signal_stop(*p, signal);
}

void Stops::handle_syscall_stop(Process& p)
{
    Registers registers;
    if (ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw) < 0)
        return;
    if (p.reissuing()) {
        m_kernel.continue_reissue(p, registers);
        return;
    }
    serve_trapped_call(p, registers);
}

void Stops::serve_trapped_call(Process& p, const Registers& registers)
{
    if (!registers.in_compat_mode()) {
        m_kernel.end_process(p, SIGSYS, "made a call outside 32-bit mode");
        return;
    }
    if (p.is_forwarding()) {
        // A program that posted a call waits for it in the stub: a trap now
        // is not the stub's, and its call would clobber the one being served.
        m_kernel.end_process(p, SIGSYS, "made a call while its forwarded call was being served");
        return;
    }
    // Where it runs follows what it does (Placement.cpp).
    m_kernel.placement_after_stop(p, p.channel && p.channel->take_fell_back());
    p.entry_registers = registers;
    p.enter(Process::Phase::TrappedCall);
    if (!p.host_area) {
        settle(p, m_kernel.reserve_host_area(p));
        return;
    }
    if (m_kernel.refuse_vdso_call(p) || m_kernel.patch_call_site(p))
        return;
    dispatch(p);
}

void Stops::handle_event_stop(Process& p, int event)
{
    if (event == PTRACE_EVENT_FORK) {
        m_kernel.adopt_fork_child(p);
        ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        return;
    }
    if (event == PTRACE_EVENT_EXEC) {
        m_kernel.record_exec(p);
        if (p.phase() == Process::Phase::Starting) {
            // The first program: its exec was made by the host, not re-issued.
            p.enter(Process::Phase::Running);
            resume(p);
            return;
        }
        ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        return;
    }
    if (event == PTRACE_EVENT_SECCOMP && !p.reissuing()) {
        // A call the filter sent (under PTRACE_CONT, the only stop it makes).
        Registers registers;
        if (ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw) < 0)
            return;
        p.enter(TrapStep::SeccompEntry);
        serve_trapped_call(p, registers);
        return;
    }
    // A re-issued call's seccomp stop comes after its checked entry: Linux
    // runs it. No other events are asked for; carry on.
    ptrace(p.reissuing() ? PTRACE_SYSCALL : PTRACE_SYSEMU, p.linux_pid, nullptr, nullptr);
}

void Stops::dispatch(Process& p)
{
    m_kernel.observe([&p](Observer& observer) { observer.call_entered(p); });
    settle(p, serve(p));
}

CallAnswer Stops::serve(Process& p)
{
    uint32_t number = p.entry_registers.call_number();
    const CallRow* row = find_call(number);
    if (m_kernel.m_config.fail_call_number >= 0
        && number == uint32_t(m_kernel.m_config.fail_call_number))
        return CallAnswer::injected_error(m_kernel.m_config.fail_call_error);
    // Every number without a row, 0xFFFFFFFF too, is no call of the system.
    if (!row)
        return CallAnswer::error(E_NOSYS);
    Kernel::Services context(m_kernel, p);
    return row->handler(context);
}

void Stops::settle(Process& p, CallAnswer answer)
{
    m_kernel.observe([&p, &answer](Observer& observer) { observer.call_settled(p, answer); });
    if (p.is_forwarding()) [[unlikely]] {
        settle_forwarded(p, std::move(answer));
        return;
    }
    if (auto* value = std::get_if<CallAnswer::Value>(&answer.kind)) {
        p.wait.reset();
        Registers registers = p.entry_registers;
        registers.set_result(value->result);
        if (p.at_seccomp_stop()) {
            registers.raw.orig_rax = uint64_t(-1); // served: Linux skips it
            p.enter(TrapStep::None);
        }
        ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw);
        p.enter(Process::Phase::Running);
        resume(p);
    } else if (auto* blocked = std::get_if<CallAnswer::Blocked>(&answer.kind)) {
        wait_in_call(p, std::move(blocked->wait));
    } else if (auto* reissued = std::get_if<CallAnswer::Reissue>(&answer.kind)) {
        m_kernel.reissue(p, reissued->call, std::move(reissued->done));
    } else if (std::holds_alternative<CallAnswer::Resume>(answer.kind)) {
        p.enter(Process::Phase::Running);
        resume(p);
    }
}

void Stops::wait_in_call(Process& p, Wait wait)
{
    bool timed = std::holds_alternative<SelectWait>(wait);
    p.wait = std::move(wait);
    p.enter(p.is_forwarding() ? Process::Phase::WaitingForwarded : Process::Phase::WaitingTrapped);
    // A signal sent while it ran may have reached Linux after it trapped:
    // stopped here, it would take it only once the wait ends (a select's
    // deadline, say). The wait ends now, as the signal's handler would end it.
    if (!p.is_forwarding() && m_kernel.signal_pending_for_wait(p)) {
        m_kernel.interrupt_wait(p);
        return;
    }
    // What it printed of a line (a prompt, say) shows while it waits.
    if (!std::holds_alternative<OutputWait>(*p.wait))
        m_kernel.m_console.flush(p.pid);
    if (timed)
        m_kernel.arm_timer();
}

void Stops::settle_forwarded(Process& p, CallAnswer answer)
{
    // Answered on the channel: the guest is running, spinning or asleep in
    // the stub, and is not resumed. Held signals are raised now, so that a
    // handler never starts while the call is still being served.
    if (auto* value = std::get_if<CallAnswer::Value>(&answer.kind)) {
        p.wait.reset();
        p.enter(Process::Phase::Running);
        p.placement.running_since = std::chrono::steady_clock::now();
        p.channel->answer(value->result);
        m_kernel.raise_held_signals(p);
    } else if (auto* blocked = std::get_if<CallAnswer::Blocked>(&answer.kind)) {
        wait_in_call(p, std::move(blocked->wait));
    } else if (!std::holds_alternative<CallAnswer::Ended>(answer.kind)) {
        // Forwarded calls only answer or wait (CallPath::Forwarded).
        m_kernel.end_process(p, SIGKILL, "internal error: a forwarded call asked for a stop");
    }
}

void Stops::resume(Process& p, int signal)
{
    if (m_kernel.m_gdb && m_kernel.m_gdb->holds_resume(p, signal)) [[unlikely]]
        return;
    if (p.at_seccomp_stop()) {
        // Resumed at a seccomp stop with the registers as they are: Linux
        // must still skip the call it stopped.
        Registers registers;
        ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw);
        registers.raw.orig_rax = uint64_t(-1);
        ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw);
        p.enter(TrapStep::None);
    }
    m_kernel.raise_held_signals(p);
    p.placement.running_since = std::chrono::steady_clock::now();
    // Under the seccomp filter Linux stops each call itself; between calls
    // the guest runs untraced.
    ptrace(uses_seccomp_filter(m_kernel.m_config.trap) ? PTRACE_CONT : PTRACE_SYSEMU, p.linux_pid,
        nullptr, reinterpret_cast<void*>(intptr_t(signal)));
}

} // namespace spawn::kernel
