#pragma once

#include <stdint.h>
#include <sys/time.h>

// One bit per descriptor: descriptor n is bit n mod 8 of byte n / 8.
#define FD_SETSIZE SYS_DESCRIPTOR_SET_SIZE

struct fd_set : SYS_DescriptorSet { };

inline void FD_ZERO(fd_set* set)
{
    for (auto& byte : set->bits)
        byte = 0;
}
inline void FD_SET(int fd, fd_set* set)
{
    set->bits[fd / 8] |= uint8_t(1u << (fd % 8));
}
inline void FD_CLR(int fd, fd_set* set)
{
    set->bits[fd / 8] &= uint8_t(~(1u << (fd % 8)));
}
inline bool FD_ISSET(int fd, const fd_set* set)
{
    return set->bits[fd / 8] & (1u << (fd % 8));
}

// The time-out is a time of day: select returns once that moment has passed.
extern "C" int select(
    int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout);
