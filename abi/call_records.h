#pragma once

// Records that system calls read or write in the caller's memory, as the C
// library lays them out and the host reads them. Guest pointers inside them
// are 32-bit words: the host is a 64-bit program reading a 32-bit guest.
// Shared by both worlds, so only fixed-width types appear here.

#include <stdint.h>

// A time of day (gettimeofday's answer, select's limit): seconds since
// 1970 and microseconds, both signed like the system's time_t.
struct SYS_Timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};

// One bit per descriptor: descriptor n is bit n mod 8 of byte n / 8.
#define SYS_DESCRIPTOR_SET_SIZE 64
struct SYS_DescriptorSet {
    uint8_t bits[SYS_DESCRIPTOR_SET_SIZE / 8];
};

// select's one argument: more than three words travel in a block.
struct SYS_SelectRequest {
    int32_t descriptor_count;
    uint32_t read_set, write_set, except_set; // SYS_DescriptorSet*, or 0
    uint32_t time_limit; // SYS_Timeval*, or 0: a time of day, not a duration
};

// mmap's one argument.
struct SYS_MmapRequest {
    uint32_t address, size, prot, flags, fd, offset;
};

// sigaction's new and old actions: the handler (0 default, 1 ignore), then
// three words the C library leaves at 0.
struct SYS_SignalAction {
    uint32_t handler;
    uint32_t mask;
    uint32_t flags;
    uint32_t restorer;
};

// The same bytes in both worlds (the guest is i386, the host x86-64).
static_assert(sizeof(SYS_Timeval) == 8, "a time of day is two words");
static_assert(sizeof(SYS_DescriptorSet) == 8, "the host reads a set as one 64-bit word");
static_assert(sizeof(SYS_SelectRequest) == 20, "select's block is five words");
static_assert(sizeof(SYS_MmapRequest) == 24, "mmap's block is six words");
static_assert(sizeof(SYS_SignalAction) == 16, "a signal action is four words");
