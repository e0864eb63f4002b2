/*
 * Maps error numbers in two separate steps: a positive Linux errno to the system's code, and a
 * system code to its text. The two number spaces must not be mixed, so a Linux errno goes through
 * system_error_from_linux() before its text is looked up. Both functions take positive codes, and
 * callers that hold a negated result remove the sign first, as SyscallTrace does.
 */
#include "SystemErrors.h"

#include <cerrno>

namespace spawn::kernel {

int system_error_from_linux(int linux_errno)
{
    switch (linux_errno) {
    case 0:
        return SYS_ESUCCESS;
    case EPERM:
        return SYS_EPERM;
    case ENOENT:
        return SYS_ENOENT;
    case ESRCH:
        return SYS_ESRCH;
    case EINTR:
        return SYS_EINTR;
    case EIO:
        return SYS_EIO;
    case ENXIO:
        return SYS_ENXIO;
    case E2BIG:
        return SYS_E2BIG;
    case ENOEXEC:
        return SYS_ENOEXEC;
    case EBADF:
        return SYS_EBADF;
    case ECHILD:
        return SYS_ECHILD;
    // EWOULDBLOCK has the same value on Linux, so this row covers it too; a separate case would
    // not compile.
    case EAGAIN:
        return SYS_EAGAIN;
    case ENOMEM:
        return SYS_ENOMEM;
    case EACCES:
        return SYS_EACCES;
    case EFAULT:
        return SYS_EFAULT;
    case ENOTBLK:
        return SYS_ENOTBLK;
    case EBUSY:
        return SYS_EBUSY;
    case EEXIST:
        return SYS_EEXIST;
    case EXDEV:
        return SYS_EXDEV;
    case ENODEV:
        return SYS_ENODEV;
    case ENOTDIR:
        return SYS_ENOTDIR;
    case EISDIR:
        return SYS_EISDIR;
    case EINVAL:
        return SYS_EINVAL;
    case ENFILE:
        return SYS_ENFILE;
    case EMFILE:
        return SYS_EMFILE;
    case ENOTTY:
        return SYS_ENOTTY;
    case ETXTBSY:
        return SYS_ETXTBSY;
    case EFBIG:
        return SYS_EFBIG;
    case ENOSPC:
        return SYS_ENOSPC;
    case ESPIPE:
        return SYS_ESPIPE;
    case EROFS:
        return SYS_EROFS;
    case EMLINK:
        return SYS_EMLINK;
    case EPIPE:
        return SYS_EPIPE;
    case ERANGE:
        return SYS_ERANGE;
    case ENAMETOOLONG:
        return SYS_ENAMETOOLONG;
    case ELOOP:
        return SYS_ELOOP;
    case EOVERFLOW:
        return SYS_EOVERFLOW;
    // EOPNOTSUPP shares this value on Linux and is covered here.
    case ENOTSUP:
        return SYS_ENOTSUP;
    case ENOSYS:
        return SYS_ENOSYS;
    case EAFNOSUPPORT:
        return SYS_EAFNOSUPPORT;
    case ENOTEMPTY:
        return SYS_ENOTEMPTY;
    // Linux errors without a row of their own, by nearest meaning.
    case EDQUOT:
        return SYS_ENOSPC;
    case ENOLCK:
        return SYS_ENOMEM;
    // A timeout is passed on as "try again", since the operation may succeed later.
    case ETIMEDOUT:
        return SYS_EAGAIN;
    case ECANCELED:
        return SYS_EINTR;
    case ESTALE:
        return SYS_ENOENT;
    case ENOMEDIUM:
        return SYS_ENODEV;
    case EPROTONOSUPPORT:
        return SYS_ENOTSUP;
    case ENOBUFS:
        return SYS_ENOMEM;
    // The three ways a socket can lack a live peer all read as a broken pipe.
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOTCONN:
        return SYS_EPIPE;
    // An errno without a case becomes a plain I/O error, so a failure is never mistaken for
    // success. A value still negated would land here as well.
    default:
        return SYS_EIO;
    }
}

const char* system_error_text(int code)
{
    switch (code) {
// Turns each row of the error table into one case, so the texts live only in the table. Two rows
// with the same code would fail to compile as duplicate cases.
#define SPAWN_SYSTEM_ERROR_TEXT(code, name, text)                                                  \
    case code:                                                                                     \
        return text;
        SPAWN_ERRNO_TABLE(SPAWN_SYSTEM_ERROR_TEXT)
#undef SPAWN_SYSTEM_ERROR_TEXT
    }
    return "Unknown error";
}

} // namespace spawn::kernel
