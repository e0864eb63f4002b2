/*
 * Starts a child as the leader of a new process group and later ends that group as a whole.
 * poll(), wait() and end() all finish in reap(), which stores the leader's status in m_status;
 * later calls return it and signal nothing more.
 */
#include "ChildGroup.h"

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

pid_t fork_in_own_group()
{
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that ended before the request sends no signal any more.
        if (getppid() != parent)
            _exit(127);
        return 0;
    }
    // Here too, so that the group exists before the parent may signal it.
    if (child > 0)
        setpgid(child, child);
    return child;
}

int exit_code(int wait_status)
{
    if (wait_status == -1)
        return -1;
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

ChildGroup& ChildGroup::operator=(ChildGroup&& other) noexcept
{
    if (this != &other) {
        end();
        m_leader = other.m_leader;
        m_status = other.m_status;
        // Emptied so that the destructor of the moved-from object does not kill the group.
        other.m_leader = -1;
        other.m_status.reset();
    }
    return *this;
}

std::optional<int> ChildGroup::poll()
{
    if (m_status || m_leader <= 0)
        return m_status;
    siginfo_t info {};
    // WNOWAIT leaves an ended leader unreaped. With WNOHANG, success and a si_pid still 0 mean
    // that it is running.
    if (waitid(P_PID, id_t(m_leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        return std::nullopt;
    return reap();
}

int ChildGroup::wait()
{
    if (m_status || m_leader <= 0)
        return m_status.value_or(-1);
    siginfo_t info {};
    while (waitid(P_PID, id_t(m_leader), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) { }
    return reap();
}

int ChildGroup::end()
{
    if (m_status || m_leader <= 0)
        return m_status.value_or(-1);
    kill(-m_leader, SIGKILL);
    return reap();
}

int ChildGroup::reap()
{
    // Must come before waitpid(): reaping frees the leader's number, and the signal could then
    // reach a new, unrelated group.
    kill(-m_leader, SIGKILL);
    int status = -1;
    while (waitpid(m_leader, &status, 0) < 0 && errno == EINTR) { }
    m_status = status;
    return status;
}

} // namespace test
