// Signals: what a guest's signal stop means, the signals held back while a
// guest makes a call the host set up for it, and SIGCHLD, which only the
// host sends. The signal calls themselves are in SignalCalls.cpp.

#include "Signals.h"

#include "kernel/Kernel.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/types.h>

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
            // A call it waits in ends, interrupted, as a handler would end it:
            // the signal is raised again as the answer goes out.
            if (p.is_waiting())
                m_kernel.interrupt_wait(p);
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
        send_linux_signal(target, signal);
        m_kernel.interrupt_wait(target);
        break;
    default:
        // Running, or the caller itself: delivered as its call returns.
        send_linux_signal(target, signal);
    }
}

void Signals::raise_held_signals(Process& p)
{
    while (!p.held_signals.empty())
        send_linux_signal(p, p.held_signals.take_lowest());
}

void Signals::send_sigchld(Process& parent)
{
    if (parent.phase() == Process::Phase::Reissuing)
        hold_signal(parent, SIGCHLD);
    else
        send_linux_signal(parent, SIGCHLD);
}

void Signals::send_linux_signal(Process& p, int signal)
{
    p.signal_in_flight = true;
    kill(p.linux_pid, signal);
}

bool Signals::pending_for_wait(Process& p)
{
    // Asked of Linux only after the host sent a signal: most waits pay nothing.
    if (!p.signal_in_flight)
        return false;
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/status", int(p.linux_pid));
    FILE* status = fopen(path, "re");
    if (!status)
        return false;
    unsigned long long pending = 0, blocked = 0, value = 0;
    char line[128];
    while (fgets(line, sizeof line, status)) {
        // The thread's own pending signals, the process's, and its mask.
        if (sscanf(line, "SigPnd: %llx", &value) == 1 || sscanf(line, "ShdPnd: %llx", &value) == 1)
            pending |= value;
        else if (sscanf(line, "SigBlk: %llx", &value) == 1)
            blocked = value;
    }
    fclose(status);
    // One it blocks (its handler's own signal, while that runs) comes
    // later: Linux is asked again at its next wait.
    if (pending == 0)
        p.signal_in_flight = false;
    return (pending & ~blocked) != 0;
}

} // namespace spawn::kernel
