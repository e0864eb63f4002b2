/*
 * Turns Linux failures into the system's own error codes, and those codes into text. A single
 * switch holds the errno translation; from_linux wraps it for results of re-issued calls, where an
 * error is a negative number, while handlers that hold a plain errno call the switch directly.
 * Failed reads of guest strings are translated separately, as they carry no errno. The functions
 * keep no state and can be called in any order.
 */
#include "LinuxErrors.h"

#include <cerrno>

namespace spawn::kernel {

int system_error_from_linux(int linux_errno)
{
    switch (linux_errno) {
    case 0:
        return E_SUCCESS;
    case EPERM:
        return E_PERM;
    case ENOENT:
        return E_NOENT;
    case ESRCH:
        return E_SRCH;
    case EINTR:
        return E_INTR;
    case EIO:
        return E_IO;
    case ENXIO:
        return E_NXIO;
    case E2BIG:
        return E_2BIG;
    case ENOEXEC:
        return E_NOEXEC;
    case EBADF:
        return E_BADF;
    case ECHILD:
        return E_CHILD;
    case EAGAIN:
        return E_AGAIN;
    case ENOMEM:
        return E_NOMEM;
    case EACCES:
        return E_ACCES;
    case EFAULT:
        return E_FAULT;
    case ENOTBLK:
        return E_NOTBLK;
    case EBUSY:
        return E_BUSY;
    case EEXIST:
        return E_EXIST;
    case EXDEV:
        return E_XDEV;
    case ENODEV:
        return E_NODEV;
    case ENOTDIR:
        return E_NOTDIR;
    case EISDIR:
        return E_ISDIR;
    case EINVAL:
        return E_INVAL;
    case ENFILE:
        return E_NFILE;
    case EMFILE:
        return E_MFILE;
    case ENOTTY:
        return E_NOTTY;
    case ETXTBSY:
        return E_TXTBSY;
    case EFBIG:
        return E_FBIG;
    case ENOSPC:
        return E_NOSPC;
    case ESPIPE:
        return E_SPIPE;
    case EROFS:
        return E_ROFS;
    case EMLINK:
        return E_MLINK;
    case EPIPE:
        return E_PIPE;
    case ERANGE:
        return E_RANGE;
    case ENAMETOOLONG:
        return E_NAMETOOLONG;
    case ELOOP:
        return E_LOOP;
    case EOVERFLOW:
        return E_OVERFLOW;
    // On Linux EOPNOTSUPP has the same value as ENOTSUP, so this row serves both; a separate case
    // for it would not compile. The same holds for EWOULDBLOCK and EAGAIN.
    case ENOTSUP:
        return E_NOTSUP;
    case ENOSYS:
        return E_NOSYS;
    case EAFNOSUPPORT:
        return E_AFNOSUPPORT;
    case ENOTEMPTY:
        return E_NOTEMPTY;
    // Linux errors without a row of their own, by nearest meaning.
    case EDQUOT:
        return E_NOSPC;
    case ENOLCK:
        return E_NOMEM;
    case ETIMEDOUT:
        return E_AGAIN;
    case ECANCELED:
        return E_INTR;
    case ESTALE:
        return E_NOENT;
    case ENOMEDIUM:
        return E_NODEV;
    case EPROTONOSUPPORT:
        return E_NOTSUP;
    case ENOBUFS:
        return E_NOMEM;
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOTCONN:
        return E_PIPE;
    // An errno without a case still gives an error, never success.
    default:
        return E_IO;
    }
}

// Flips the sign, translates and flips it back: ENAMETOOLONG arrives as -36 and leaves as -34.
// Every negative value counts as an error, so a result that may be an address must be tested
// first, as sys_mmap does with linux_i386::failed.
int32_t from_linux(int32_t linux_result)
{
    return linux_result < 0 ? -system_error_from_linux(-linux_result) : linux_result;
}

int system_error_from(GuestMemory::StringError error)
{
    // Every reason other than TooLong answers E_FAULT.
    return error == GuestMemory::StringError::TooLong ? E_NAMETOOLONG : E_FAULT;
}

// Expects the code as system_error_from_linux returns it, not the negated form that from_linux
// gives.
const char* system_error_text(int code)
{
    switch (code) {
#define SPAWN_SYSTEM_ERROR_TEXT(code, name, text)                                                  \
    case code:                                                                                     \
        return text;
        // Expands to one case per row of the shared table, so a new row gets its text here without
        // an edit, and two rows with the same code fail to compile.
        SPAWN_ERRNO_TABLE(SPAWN_SYSTEM_ERROR_TEXT)
#undef SPAWN_SYSTEM_ERROR_TEXT
    }
    return "Unknown error";
}

} // namespace spawn::kernel
