#pragma once

#include <sys/types.h>

struct timeval {
    time_t tv_sec;
    suseconds_t tv_usec;
};

struct timezone {
    int tz_minuteswest;
    int tz_dsttime;
};

// The time of day. The second argument is not passed to the kernel.
extern "C" int gettimeofday(struct timeval* tv, struct timezone* tz);
