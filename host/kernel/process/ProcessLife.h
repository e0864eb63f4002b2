#pragma once

// Process life: the first program, fork children, exec, the end of a
// process, zombies and orphans.

#include "Waits.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace spawn::kernel {

class Kernel;
class Process;

class ProcessLife {
public:
    explicit ProcessLife(Kernel& kernel)
        : m_kernel(kernel)
    {
    }

    // A negative value when it could not start (the reason is on stderr).
    int start_first_process(const std::string& path, const std::vector<std::string>& arguments);
    bool below_process_limit() const;
    // A fork child can report its first stop before its parent's fork
    // event names it: it is started once the event comes.
    void child_stopped_early(pid_t linux_pid);
    void adopt_fork_child(Process& parent);
    void start_fork_child(Process& child);
    void record_exec(Process&);
    void end_process(Process&, int signal, const std::string& why);
    void handle_exit(Process&, int status);

private:
    GuestPid allocate_pid();
    void drop_orphans_of(const Process&);
    void notify_parent_of_exit(Process& child);

    Kernel& m_kernel;
    std::vector<pid_t> m_unclaimed_children; // stopped before their fork event arrived
    GuestPid m_next_pid = 1;
};

} // namespace spawn::kernel
