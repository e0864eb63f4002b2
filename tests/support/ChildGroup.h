#pragma once

// Programs a test starts (spawnhost, spawnctl, gdb, Xvfb, a copy of the test
// itself) run in a process group of their own, which the test ends when it
// is done with them, after a failed assertion too, and they die with the
// test process: ctest's time limit kills that process alone, and nothing it
// started may stay behind, spinning, stopped or holding ctest's output open.
//
// spawnhost's guests are a group of their own; they die with the host, which
// traces them with PTRACE_O_EXITKILL.

#include <optional>
#include <sys/types.h>

namespace test {

// fork() for such a program. The child leads a new process group and is sent
// SIGKILL when the thread that forked it ends (at once if that thread ended
// before the child could ask). Call it from a thread that outlives the
// child: the test's own.
pid_t fork_in_own_group();

// A wait status as a shell shows it: the exit status, or 128 + the signal.
int exit_code(int wait_status);

// The process group a child of fork_in_own_group() leads. Once its leader
// is seen to end, or when this goes, every process left in the group is
// sent SIGKILL and the leader is reaped.
class ChildGroup {
public:
    ChildGroup() = default;
    explicit ChildGroup(pid_t leader)
        : m_leader(leader)
    {
    }
    ~ChildGroup() { end(); }
    ChildGroup(ChildGroup&& other) noexcept { *this = static_cast<ChildGroup&&>(other); }
    ChildGroup& operator=(ChildGroup&& other) noexcept;
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    pid_t leader() const { return m_leader; }
    // The leader's wait status if it has ended; nothing while it runs.
    std::optional<int> poll();
    // Waits until the leader ends by itself; its wait status.
    int wait();
    // Ends the whole group now; the leader's wait status.
    int end();

private:
    // Ends what is left of the group once the leader has ended, and reaps
    // it; the leader's pid (the group's number) stays taken until then.
    int reap();

    pid_t m_leader = -1;
    std::optional<int> m_status;
};

} // namespace test
