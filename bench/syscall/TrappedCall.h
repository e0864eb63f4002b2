#pragma once

// A call whose number is loaded from memory: not the `mov $n,%eax` the host
// rewrites, so it traps in every mode.

#include <stdint.h>

inline volatile int s_trapped_number;

inline int trapped_call(int number, uint32_t arg1 = 0, uint32_t arg2 = 0, uint32_t arg3 = 0)
{
    s_trapped_number = number;
    int result;
    asm volatile("mov %[number], %%eax\n"
                 "int $0x80"
                 : "=a"(result)
                 : [number] "m"(s_trapped_number), "d"(arg1), "c"(arg2), "b"(arg3)
                 : "memory");
    return result;
}
