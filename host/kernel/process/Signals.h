#pragma once

// Signals: what a guest's signal stop means, the signals held back while a
// guest makes a call the host set up for it, and SIGCHLD, which only the
// host sends. The signal calls themselves are in calls/SignalCalls.cpp.

namespace spawn::kernel {

class Kernel;
class Process;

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

private:
    void hold_signal(Process&, int signal);

    Kernel& m_kernel;
};

} // namespace spawn::kernel
