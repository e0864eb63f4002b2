/*
 * Has the kernel write the time of day straight into tv.
 */
#include <sys/time.h>
#include <syscall.h>
#include <syscall_result.h>

extern "C" int gettimeofday(struct timeval* tv, struct timezone*)
{
    return __syscall_result(syscall1(SC_gettimeofday, reinterpret_cast<unsigned>(tv)));
}
