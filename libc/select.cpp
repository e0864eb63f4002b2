#include <stdint.h>
#include <sys/select.h>
#include <syscall.h>
#include <syscall_result.h>

extern "C" int select(
    int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout)
{
    // The time-out is handed on as it is: a time of day, not a duration.
    SYS_SelectRequest request = { int32_t(nfds), reinterpret_cast<uint32_t>(readfds),
        reinterpret_cast<uint32_t>(writefds), reinterpret_cast<uint32_t>(exceptfds),
        reinterpret_cast<uint32_t>(timeout) };
    return __syscall_result(syscall1(SC_select, reinterpret_cast<unsigned>(&request)));
}
