#pragma once

#include "abi/call_records.h"

#include <sys/types.h>

// The record the kernel reads and writes (tv_sec, tv_usec).
struct timeval : SYS_Timeval { };

struct timezone {
    int tz_minuteswest;
    int tz_dsttime;
};

// The time of day. The second argument is not passed to the kernel.
extern "C" int gettimeofday(struct timeval* tv, struct timezone* tz);
