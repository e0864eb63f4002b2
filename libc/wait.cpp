/*
 * Waits for a child through the kernel; pid is widened with its sign, so -1 arrives as -1.
 */
#include <sys/wait.h>
#include <syscall.h>
#include <syscall_result.h>

extern "C" pid_t waitpid(pid_t pid, int* status, int options)
{
    return pid_t(__syscall_result(syscall3(
        SC_waitpid, unsigned(int(pid)), reinterpret_cast<unsigned>(status), unsigned(options))));
}
