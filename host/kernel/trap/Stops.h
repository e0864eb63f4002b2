#pragma once

// Stops: what waitpid reports for a guest, and serving the call at its trap.
// Every call goes through the call table and is answered in one place,
// settle(), whatever its handler answered.

#include "kernel/calls/CallAnswer.h"
#include "kernel/process/Waits.h"

#include <sys/types.h>

namespace spawn::kernel {

class Kernel;
class Process;
struct Registers;

class Stops {
public:
    explicit Stops(Kernel& kernel)
        : m_kernel(kernel)
    {
    }

    void handle_wait_status(pid_t linux_pid, int status);
    void dispatch(Process&);
    CallAnswer serve(Process&); // the answer of the handler the table names
    // The one place a call is answered: see CallAnswer.h.
    void settle(Process&, CallAnswer);
    void resume(Process&, int signal = 0);

private:
    void handle_syscall_stop(Process&);
    void handle_event_stop(Process&, int event);
    void serve_trapped_call(Process&, const Registers&);
    void settle_forwarded(Process&, CallAnswer);
    void wait_in_call(Process&, Wait); // the call completes later, when `wait` ends

    Kernel& m_kernel;
};

} // namespace spawn::kernel
