#pragma once

// Widths at the kernel boundary: process ids are signed 16-bit, file modes
// unsigned 16-bit, byte counts returned by the kernel signed 32-bit.

#include <stddef.h>
#include <stdint.h>

typedef int16_t pid_t;
typedef uint16_t mode_t;
typedef int32_t ssize_t;
typedef int32_t off_t;
typedef int32_t time_t;
typedef int32_t suseconds_t;
