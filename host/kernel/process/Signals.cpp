// Signals: what a guest's signal stop means, the signals held back while a
// guest makes a call the host set up for it, and SIGCHLD, which only the
// host sends. The signal calls themselves are in SignalCalls.cpp.

#include "Signals.h"

#include "kernel/Kernel.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/ptrace.h>

namespace spawn::kernel {

namespace {

bool is_fault_signal(int signal)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
    case SIGABRT:
        return true;
    default:
        return false;
    }
}

std::string hex32(uint32_t value)
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "0x%08x", value);
    return buffer;
}

} // namespace

void Signals::handle_signal_stop(Process& p, int signal)
{
    if (p.phase() == Process::Phase::Starting && signal == SIGSTOP) {
        m_kernel.start_fork_child(p);
        return;
    }
    if (m_kernel.m_gdb && m_kernel.m_gdb->claims_signal_stop(p, signal))
        return;
    bool reissuing = p.reissuing();
    auto carry_on = [&] {
        if (reissuing)
            ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        else
            m_kernel.resume(p);
    };
    // Guests are never stopped, and have no use for real-time signals.
    if (signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU
        || signal >= 32) {
        carry_on();
        return;
    }
    if (p.channel && !reissuing && !is_fault_signal(signal)) {
        // A call it posted is served first, so that its handler can never
        // run while that call is still to be served.
        if (p.phase() == Process::Phase::Running && p.channel->posted())
            m_kernel.serve_forwarded_call(p);
        if (p.is_forwarding()) {
            hold_signal(p, signal);
            ptrace(PTRACE_CONT, p.linux_pid, nullptr, nullptr);
            return;
        }
    }
    bool held = reissuing && !is_fault_signal(signal);
    m_kernel.observe(
        [&p, signal, held](Observer& observer) { observer.signal_delivered(p, signal, held); });
    if (held) {
        hold_signal(p, signal);
        carry_on();
        return;
    }
    // From here on the signal reaches the guest, or ends it.
    if (signal == SIGCHLD) {
        // Only the host sends SIGCHLD to guests (their children are the
        // host's); let Linux run the guest's handler.
        m_kernel.resume(p, signal);
        return;
    }
    if (is_fault_signal(signal) && p.exec_step() == ExecStep::Loading) {
        // Its registers are still those of the process before the exec.
        m_kernel.end_process(
            p, signal, "before its first instruction: Linux could not load the program");
        return;
    }
    if (signal == SIGSEGV && m_kernel.recover_call_stub_fault(p))
        return;
    if (is_fault_signal(signal)) {
        Registers registers;
        ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw);
        siginfo_t info {};
        std::string detail = "at eip " + hex32(registers.eip());
        if (ptrace(PTRACE_GETSIGINFO, p.linux_pid, nullptr, &info) == 0
            && (signal == SIGSEGV || signal == SIGBUS))
            detail += ", address " + hex32(uint32_t(uintptr_t(info.si_addr)));
        m_kernel.end_process(p, signal, detail);
        return;
    }
    m_kernel.resume(p, signal);
}

void Signals::hold_signal(Process& p, int signal)
{
    // Mid-way through a call the host set up: the registers are the host's,
    // not the guest's, and a handler must not start with them. The signal is
    // raised again once the guest's call is answered.
    p.held_signals.hold(signal);
}

void Signals::send_signal(Process& target, int signal)
{
    if (signal == SIGKILL) {
        kill(target.linux_pid, SIGKILL);
        return;
    }
    switch (target.phase()) {
    case Process::Phase::Starting:
    case Process::Phase::Reissuing:
        // Not yet at, or in the middle of, a call of its own: raised once
        // it is back in its own code.
        hold_signal(target, signal);
        break;
    case Process::Phase::WaitingTrapped:
    case Process::Phase::WaitingForwarded:
        // A stopped guest takes the signal once resumed: the wait it is in
        // ends first, interrupted, as a handler would end it.
        kill(target.linux_pid, signal);
        m_kernel.interrupt_wait(target);
        break;
    default:
        // Running, or the caller itself: delivered as its call returns.
        kill(target.linux_pid, signal);
    }
}

void Signals::raise_held_signals(Process& p)
{
    while (!p.held_signals.empty())
        kill(p.linux_pid, p.held_signals.take_lowest());
}

void Signals::send_sigchld(Process& parent)
{
    if (parent.phase() == Process::Phase::Reissuing)
        hold_signal(parent, SIGCHLD);
    else
        kill(parent.linux_pid, SIGCHLD);
}

} // namespace spawn::kernel
