#pragma once

// The kernel's error codes and their texts, shared by the C library
// (errno.h, sys_errlist) and the host platform that translates Linux errors.
// X(code, name, text); the name is pasted onto a prefix by each user.
#define SPAWN_ERRNO_TABLE(X)                                                                       \
    X(0, SUCCESS, "Success (not an error)")                                                        \
    X(1, PERM, "Operation not permitted")                                                          \
    X(2, NOENT, "No such file or directory")                                                       \
    X(3, SRCH, "No such process")                                                                  \
    X(4, INTR, "Interrupted syscall")                                                              \
    X(5, IO, "I/O error")                                                                          \
    X(6, NXIO, "No such device or address")                                                        \
    X(7, 2BIG, "Argument list too long")                                                           \
    X(8, NOEXEC, "Exec format error")                                                              \
    X(9, BADF, "Bad fd number")                                                                    \
    X(10, CHILD, "No child processes")                                                             \
    X(11, AGAIN, "Try again")                                                                      \
    X(12, NOMEM, "Out of memory")                                                                  \
    X(13, ACCES, "Permission denied")                                                              \
    X(14, FAULT, "Bad address")                                                                    \
    X(15, NOTBLK, "Block device required")                                                         \
    X(16, BUSY, "Device or resource busy")                                                         \
    X(17, EXIST, "File already exists")                                                            \
    X(18, XDEV, "Cross-device link")                                                               \
    X(19, NODEV, "No such device")                                                                 \
    X(20, NOTDIR, "Not a directory")                                                               \
    X(21, ISDIR, "Is a directory")                                                                 \
    X(22, INVAL, "Invalid argument")                                                               \
    X(23, NFILE, "File table overflow")                                                            \
    X(24, MFILE, "Too many open files")                                                            \
    X(25, NOTTY, "Not a TTY")                                                                      \
    X(26, TXTBSY, "Text file busy")                                                                \
    X(27, FBIG, "File too large")                                                                  \
    X(28, NOSPC, "No space left on device")                                                        \
    X(29, SPIPE, "Illegal seek")                                                                   \
    X(30, ROFS, "Read-only filesystem")                                                            \
    X(31, MLINK, "Too many links")                                                                 \
    X(32, PIPE, "Broken pipe")                                                                     \
    X(33, RANGE, "Range error")                                                                    \
    X(34, NAMETOOLONG, "Name too long")                                                            \
    X(35, LOOP, "Too many symlinks")                                                               \
    X(36, OVERFLOW, "Overflow")                                                                    \
    X(37, NOTSUP, "Operation not supported")                                                       \
    X(38, NOSYS, "No such syscall")                                                                \
    X(39, NOTIMPL, "Not implemented")                                                              \
    X(40, AFNOSUPPORT, "Address family not supported")                                             \
    X(41, MAXERRNO, "Failed without setting an error code (Bug!)")                                 \
    X(42, BADWINDOW, "Bad window ID")                                                              \
    X(43, BADBACKINGSTORE, "Bad backing store ID")                                                 \
    X(44, NOTEMPTY, "Directory not empty")

#define SPAWN_ERRNO_COUNT 45
