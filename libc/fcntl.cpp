#include <fcntl.h>
#include <stdarg.h>
#include <syscall.h>
#include <syscall_result.h>

extern "C" int open(const char* path, int flags, ...)
{
    // The mode only means something when a file is created; without one the
    // caller passes nothing and 0 goes to the kernel.
    unsigned mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = mode_t(va_arg(ap, unsigned));
        va_end(ap);
    }
    return __syscall_result(
        syscall3(SC_open, reinterpret_cast<unsigned>(path), unsigned(flags), mode));
}
