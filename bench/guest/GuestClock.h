#pragma once

// The guest benchmarks' clock: the time of day in microseconds, wrapping
// every 71 minutes (differences stay right across a wrap).

#include <sys/time.h>

inline uint32_t now_us()
{
    timeval tv {};
    gettimeofday(&tv, nullptr);
    return uint32_t(tv.tv_sec) * 1000000u + uint32_t(tv.tv_usec);
}
