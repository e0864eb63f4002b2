#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <syscall.h>
#include <syscall_result.h>

namespace {

// The kernel's signal action record: the handler, then three words signal leaves at 0.
struct SignalAction {
    uint32_t handler;
    uint32_t mask;
    uint32_t flags;
    uint32_t restorer;
};

} // namespace

extern "C" sighandler_t signal(int signo, sighandler_t handler)
{
    SignalAction action = { reinterpret_cast<uint32_t>(handler), 0, 0, 0 };
    SignalAction old_action = {};
    int result = __syscall_result(syscall3(SC_sigaction, unsigned(signo),
        reinterpret_cast<unsigned>(&action), reinterpret_cast<unsigned>(&old_action)));
    if (result < 0)
        return SIG_ERR;
    return reinterpret_cast<sighandler_t>(old_action.handler);
}

extern "C" int kill(pid_t pid, int signo)
{
    return __syscall_result(syscall2(SC_kill, unsigned(int(pid)), unsigned(signo)));
}
