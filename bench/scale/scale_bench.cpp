// Guests making calls at once: for N = 1, 2, 4, 8, 16 children, each makes
// the same number of calls once all are started; prints
// "<name> <N> <calls per second, all children together>", best of 3 rounds:
//   close-bad (a close of no descriptor: the host answers it without a Linux
//   call of its own, so the figure is the host's serving alone) and
//   close-bad@trap (the same from a site the host cannot rewrite, which
//   always stops in the host).

#include "../guest/GuestClock.h"
#include <stdint.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <syscall.h>
#include <unistd.h>

namespace {

constexpr int kCallsPerChild = 2000;
constexpr int kCounts[] = { 1, 2, 4, 8, 16 };

volatile int s_number;

// Its number is loaded from memory: not the `mov $n,%eax` the host rewrites.
int trapped_close(int fd)
{
    s_number = SC_close;
    int result;
    asm volatile("mov %[number], %%eax\n"
                 "int $0x80"
                 : "=a"(result)
                 : [number] "m"(s_number), "d"(fd)
                 : "memory");
    return result;
}

// N children wait on a pipe until all are forked, then make their calls; the
// time runs from the release to the last child's exit.
uint32_t calls_per_second(int children, bool trapped)
{
    int gate[2];
    if (pipe(gate) != 0)
        return 0;
    for (int i = 0; i < children; ++i) {
        if (fork() == 0) {
            close(gate[1]);
            // An empty pipe answers "try again": the wait is select's.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(gate[0], &readable);
            char go;
            if (select(gate[0] + 1, &readable, nullptr, nullptr, nullptr) != 1
                || read(gate[0], &go, 1) != 1)
                _exit(1);
            for (int call = 0; call < kCallsPerChild; ++call) {
                if (trapped)
                    trapped_close(99);
                else
                    close(99);
            }
            _exit(0);
        }
    }
    close(gate[0]);
    static const char go[16] = {};
    uint32_t start = now_us();
    write(gate[1], go, size_t(children));
    int status = 0;
    for (int i = 0; i < children; ++i)
        waitpid(-1, &status, 0);
    uint32_t elapsed = now_us() - start;
    close(gate[1]);
    // calls per microsecond to a thousandth, without a 64-bit division
    uint32_t calls = uint32_t(children) * kCallsPerChild;
    uint32_t us = elapsed ? elapsed : 1;
    return calls / us * 1000000u + calls % us * 1000u / us * 1000u;
}

} // namespace

int main(int, char**)
{
    for (int way = 0; way < 2; ++way) {
        bool trapped = way == 1;
        for (int children : kCounts) {
            uint32_t best = 0;
            for (int round = 0; round < 3; ++round)
                if (uint32_t rate = calls_per_second(children, trapped); rate > best)
                    best = rate;
            printf("%s %d %u\n", trapped ? "close-bad@trap" : "close-bad", children, best);
        }
    }
    return 0;
}
