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
    // A fork child's first stop, before its parent's fork event named it:
    // it is started once the event comes.
    void hold_unclaimed_child(pid_t linux_pid);
    void adopt_fork_child(Process& parent);
    void start_fork_child(Process& child);
    void record_exec(Process&);
    void end_process(Process&, int signal, const std::string& why);
    void handle_exit(Process&, int status);

private:
    GuestPid allocate_pid();
    void drop_orphans_of(const Process&);
    void notify_parent_of_exit(Process& child);
    // Ends the children held for `forker` whose fork event will never come.
    void drop_unclaimed_children_of(GuestPid forker);

    Kernel& m_kernel;
    // Stopped before their fork event arrived, with the guest that forked
    // them (sys_fork leaves its pid in the child's registers).
    struct UnclaimedChild {
        pid_t linux_pid = 0;
        GuestPid forked_by = 0;
    };
    std::vector<UnclaimedChild> m_unclaimed_children;
    GuestPid m_next_pid = 1;
};

} // namespace spawn::kernel
