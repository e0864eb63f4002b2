#pragma once

// Signals: what a guest's signal stop means, the signals held back while a
// guest makes a call the host set up for it, and SIGCHLD, which only the
// host sends. The signal calls themselves are in calls/SignalCalls.cpp.

#include <cstdint>

namespace spawn::kernel {

class Kernel;
class Process;

// A process's signals held back while it runs a call the host set up for
// it: a handler must never start with those registers.
class HeldSignals {
public:
    void hold(int signal) { m_bits |= 1u << signal; }
    bool empty() const { return m_bits == 0; }
    // The lowest held signal, no longer held.
    int take_lowest()
    {
        int signal = __builtin_ctz(m_bits);
        m_bits &= ~(1u << signal);
        return signal;
    }

private:
    uint32_t m_bits = 0;
};

class Signals {
public:
    explicit Signals(Kernel& kernel)
        : m_kernel(kernel)
    {
    }

    void handle_signal_stop(Process&, int signal);
    // Signals held while the guest is in a call the host set up are raised
    // once its own call is answered.
    void raise_held_signals(Process&);
    // A guest's kill of another guest (CallContext::signal_process).
    void send_signal(Process& target, int signal);
    void send_sigchld(Process& parent);
    // Whether a guest about to wait in a trapped call has a signal pending
    // that it does not block: sent while it ran, it reached Linux after the
    // guest had trapped, and would otherwise wait with it until the call ends.
    bool pending_for_wait(Process&);

private:
    void hold_signal(Process&, int signal);
    // Sends a signal by Linux; it reaches the guest at its next signal stop.
    void send_linux_signal(Process&, int signal);

    Kernel& m_kernel;
};

} // namespace spawn::kernel
