#pragma once

// Wakes the kernel loop, which sleeps in waitpid() for the next guest stop.
// The doorbell is a tiny child process: ringing it stops it with SIGSTOP, and
// that stop is reported by the same waitpid() the loop already sleeps in. A
// ring can never be lost (the stop stays pending until it is collected) and it
// is async-signal-safe, so timer signals and other threads can ring it. It
// shares the host's memory (no copy of the host to make at every start) and
// touches none of it but its own stack.

#include <sys/types.h>

namespace spawn::kernel {

class Doorbell {
public:
    // Forks the doorbell process; call before starting any thread.
    Doorbell();
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    pid_t pid() const { return m_pid; }
    void ring() const;
    // Called by the loop after it collected the doorbell's stop, before it
    // looks at what the ring was for.
    void rearm() const;

private:
    pid_t m_pid = -1;
    void* m_stack = nullptr; // the doorbell's, unmapped once it is gone
};

} // namespace spawn::kernel
