#include "Doorbell.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace spawn::kernel {

Doorbell::Doorbell()
{
    pid_t host = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != host)
            _exit(0);
        for (;;)
            pause();
    }
}

Doorbell::~Doorbell()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, __WALL);
    }
}

void Doorbell::ring() const
{
    kill(m_pid, SIGSTOP);
}

void Doorbell::rearm() const
{
    kill(m_pid, SIGCONT);
}

} // namespace spawn::kernel
