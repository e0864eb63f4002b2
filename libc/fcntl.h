/*
 * Gives open its access modes, which are values under O_ACCMODE, and the flags or-ed onto them.
 */
#pragma once

#include <sys/types.h>

// The kernel's flag bits.
#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_ACCMODE 3
#define O_CREAT 0x40
#define O_EXCL 0x80
#define O_TRUNC 0x200
#define O_APPEND 0x400
#define O_NONBLOCK 0x800
#define O_DIRECTORY 0x10000
#define O_CLOEXEC 0x80000

extern "C" int open(const char* path, int flags, ...);
