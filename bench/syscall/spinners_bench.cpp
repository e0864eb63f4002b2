// Host-served calls while other guests compute without making a call,
// against the same calls alone. Timed with the time of day; each figure is
// the median of 5 rounds' mean nanoseconds per call.
//   spinners_bench K        "<call> <ns>" alone, then "<call>+spun <ns>" with
//                           K guests spinning: read-4k, close-bad (a close the
//                           host refuses without a Linux call of its own), and
//                           read-4k@trap (from a site that always traps)
//   spinners_bench K N S    makes N calls of each while K guests spin for S
//                           seconds, and prints "calls=<made while they spun>
//                           of <3 N>": the fairness test's probe

#include "../guest/GuestClock.h"
#include "TrappedCall.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/wait.h>
#include <syscall.h>
#include <unistd.h>

namespace {

uint64_t cycles()
{
    uint32_t low, high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    return (uint64_t(high) << 32) | low;
}

uint32_t number(const char* text)
{
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + uint32_t(*text++ - '0');
    return value;
}

// Cycles per microsecond, from the time of day over 20 ms.
uint64_t cycles_per_us()
{
    uint32_t start = now_us();
    uint64_t first = cycles();
    while (now_us() - start < 20000) { }
    return uint32_t(cycles() - first) / (now_us() - start); // below 2^32 cycles in 20 ms
}

// Children that spin on the cycle counter until `deadline`, without a call
// until their exit.
int start_spinners(uint32_t count, uint64_t deadline)
{
    int started = 0;
    for (uint32_t i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child == 0) {
            while (cycles() < deadline)
                asm volatile("" ::: "memory");
            _exit(0);
        }
        started += child > 0;
    }
    return started;
}

void wait_spinners(int count)
{
    for (int i = 0; i < count; ++i) {
        int status = 0;
        waitpid(-1, &status, 0);
    }
}

const char* s_self;
int s_file = -1;
char s_buffer[4096];

void read_4k()
{
    if (read(s_file, s_buffer, sizeof s_buffer) < int(sizeof s_buffer)) {
        close(s_file);
        s_file = open(s_self, O_RDONLY);
    }
}

void close_bad()
{
    close(99);
}

void read_4k_trapped()
{
    if (trapped_call(SC_read, s_file, uint32_t(s_buffer), sizeof s_buffer) < int(sizeof s_buffer)) {
        close(s_file);
        s_file = open(s_self, O_RDONLY);
    }
}

struct Call {
    const char* name;
    void (*make)();
};
const Call s_calls[]
    = { { "read-4k", read_4k }, { "close-bad", close_bad }, { "read-4k@trap", read_4k_trapped } };

// Median of 5 rounds, each at most `calls` calls or 200 ms (a starved
// caller still finishes).
uint32_t median_ns_per_call(void (*make)(), uint32_t calls)
{
    uint32_t rounds[5];
    for (uint32_t& per_call : rounds) {
        uint32_t start = now_us();
        uint32_t made = 0;
        while (made < calls) {
            for (int i = 0; i < 16; ++i)
                make();
            made += 16;
            if (now_us() - start >= 200000)
                break;
        }
        per_call = (now_us() - start) * 1000 / made; // a round takes well below 4 s
    }
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            if (rounds[j] < rounds[i]) {
                uint32_t t = rounds[i];
                rounds[i] = rounds[j];
                rounds[j] = t;
            }
    return rounds[2];
}

void settle_in(uint64_t per_us)
{
    // The spinners' first instructions before the calls are timed.
    uint64_t until = cycles() + per_us * 500000;
    while (cycles() < until) { }
}

} // namespace

int main(int argc, char** argv)
{
    s_self = argv[0];
    s_file = open(s_self, O_RDONLY);
    uint32_t spinners = argc > 1 ? number(argv[1]) : 0;
    uint64_t per_us = cycles_per_us();
    if (argc > 3) {
        uint32_t calls = number(argv[2]);
        uint64_t deadline = cycles() + per_us * 1000000 * number(argv[3]);
        int started = start_spinners(spinners, deadline);
        settle_in(per_us);
        uint32_t made = 0;
        for (const Call& call : s_calls)
            for (uint32_t i = 0; i < calls; ++i) {
                call.make();
                made += cycles() < deadline;
            }
        wait_spinners(started);
        printf("spinners=%d calls=%u of %u\n", started, made, 3 * calls);
        return 0;
    }
    for (const Call& call : s_calls)
        printf("%s %u\n", call.name, median_ns_per_call(call.make, 20000));
    // Long enough for every round of every call, however starved.
    uint64_t deadline = cycles() + per_us * 4000000;
    int started = start_spinners(spinners, deadline);
    settle_in(per_us);
    for (const Call& call : s_calls)
        printf("%s+spun %u\n", call.name, median_ns_per_call(call.make, 20000));
    wait_spinners(started);
    return 0;
}
