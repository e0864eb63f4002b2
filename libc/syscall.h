#pragma once

#include "abi/syscall_table.h"

// The trap into the kernel: the call number in eax, up to three arguments in
// edx, ecx and ebx (in that order), software interrupt 0x80, the result in eax.
// A result that is negative as a signed number is a negated error code.

static inline int syscall0(int number)
{
    int result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number) : "memory");
    return result;
}

static inline int syscall1(int number, unsigned arg1)
{
    int result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "d"(arg1) : "memory");
    return result;
}

static inline int syscall2(int number, unsigned arg1, unsigned arg2)
{
    int result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "d"(arg1), "c"(arg2) : "memory");
    return result;
}

static inline int syscall3(int number, unsigned arg1, unsigned arg2, unsigned arg3)
{
    int result;
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(number), "d"(arg1), "c"(arg2), "b"(arg3)
                 : "memory");
    return result;
}
