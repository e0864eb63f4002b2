// The cost of one served system call: getpid in a tight loop, timed with the
// time of day. Prints "getpid <nanoseconds per call>".

#include "../guest/GuestClock.h"
#include <stdio.h>
#include <unistd.h>

int main(int, char**)
{
    constexpr uint32_t calls = 100000;
    uint32_t best = ~0u;
    for (int round = 0; round < 5; ++round) {
        uint32_t start = now_us();
        for (uint32_t i = 0; i < calls; ++i)
            getpid();
        uint32_t elapsed = now_us() - start;
        // elapsed microseconds * 1000 / calls, without leaving 32 bits
        uint32_t per_call = elapsed * 10 / (calls / 100);
        if (per_call < best)
            best = per_call;
    }
    printf("getpid %u\n", best);
    return 0;
}
