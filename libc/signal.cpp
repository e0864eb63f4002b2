/*
 * Installs signal handlers and sends signals through kernel traps, with failures reported through
 * errno.
 */
#include "abi/call_records.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <syscall.h>
#include <syscall_result.h>

extern "C" sighandler_t signal(int signo, sighandler_t handler)
{
    SYS_SignalAction action = { reinterpret_cast<uint32_t>(handler), 0, 0, 0 };
    SYS_SignalAction old_action = {};
    int result = __syscall_result(syscall3(SC_sigaction, unsigned(signo),
        reinterpret_cast<unsigned>(&action), reinterpret_cast<unsigned>(&old_action)));
    // This has to come before old_action is used: still zeroed, it would read as SIG_DFL, a valid
    // earlier handler.
    if (result < 0)
        return SIG_ERR;
    return reinterpret_cast<sighandler_t>(old_action.handler);
}

extern "C" int kill(pid_t pid, int signo)
{
    return __syscall_result(syscall2(SC_kill, unsigned(int(pid)), unsigned(signo)));
}
