#pragma once

#include <errno.h>

// The wrappers' standard result rule: a negative kernel result is a negated
// error code (errno = code, result -1); anything else is success (errno = 0).
inline int __syscall_result(int result)
{
    if (result < 0) {
        errno = -result;
        return -1;
    }
    errno = 0;
    return result;
}
