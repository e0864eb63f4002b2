/*
 * Wraps the process and descriptor calls as kernel traps. Apart from _exit and getpid, the
 * wrappers use __syscall_result, so a failure sets errno and a success clears it. The exec
 * functions come back only when the kernel refused the call.
 */
#include <Tul/Vector.h>
#include <assert.h>
#include <stdarg.h>
#include <syscall.h>
#include <syscall_result.h>
#include <unistd.h>

extern "C" {

char** environ;

[[noreturn]] void _exit(int status)
{
    syscall1(SC_exit, static_cast<unsigned>(status));
    ASSERT_NOT_REACHED();
}

// The kernel's result unchanged; errno is not touched.
pid_t getpid()
{
    return pid_t(syscall0(SC_getpid));
}

pid_t fork()
{
    return pid_t(__syscall_result(syscall0(SC_fork)));
}

int execl(const char* path, const char* arg, ...)
{
    // The trap takes one array of pointers ended by a null, so the variable arguments are first
    // gathered into contiguous storage, which lives until the call is over.
    Tul::Vector<const char*> arguments;
    arguments.append(arg);
    // A null first argument already ends the list; nothing more is read.
    if (arg) {
        va_list ap;
        va_start(ap, arg);
        while (const char* next = va_arg(ap, const char*))
            arguments.append(next);
        va_end(ap);
    }
    arguments.append(nullptr);
    // The result is used only for its effect on errno, since a successful exec does not return
    // here.
    __syscall_result(syscall3(SC_execve, reinterpret_cast<unsigned>(path),
        reinterpret_cast<unsigned>(&arguments.at(0)), 0));
    return -1;
}

ssize_t read(int fd, void* buffer, size_t count)
{
    return __syscall_result(
        syscall3(SC_read, unsigned(fd), reinterpret_cast<unsigned>(buffer), count));
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    return __syscall_result(
        syscall3(SC_write, unsigned(fd), reinterpret_cast<unsigned>(buffer), count));
}

int close(int fd)
{
    return __syscall_result(syscall1(SC_close, unsigned(fd)));
}

int isatty(int fd)
{
    // A negative result means no terminal, so an answer of 0 also leaves an error code in errno.
    return __syscall_result(syscall1(SC_isatty, unsigned(fd))) >= 0 ? 1 : 0;
}

int execv(const char* path, char* const argv[])
{
    __syscall_result(
        syscall3(SC_execve, reinterpret_cast<unsigned>(path), reinterpret_cast<unsigned>(argv), 0));
    return -1;
}

int pipe2(int fds[2], int flags)
{
    return __syscall_result(
        syscall2(SC_pipe, reinterpret_cast<unsigned>(fds), static_cast<unsigned>(flags)));
}

int pipe(int fds[2])
{
    return pipe2(fds, 0);
}

int dup2(int old_fd, int new_fd)
{
    return __syscall_result(syscall2(SC_dup2, unsigned(old_fd), unsigned(new_fd)));
}
}
