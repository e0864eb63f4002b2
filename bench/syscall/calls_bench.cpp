// The cost of served system calls, timed with the time of day. Prints
// "<name> <nanoseconds per call>" for each, best of 5 rounds:
//   getpid, gettimeofday, read-4k (a 4 KiB read of a file), select-0 (no
//   descriptors, a limit already past), fork-exec-wait (fork, exec of a
//   program that exits at once, waitpid; microseconds, not nanoseconds),
//   close-bad (a close the host refuses without a Linux call of its own).
//   Each call but fork-exec-wait also as "<name>@trap": made from a site the
//   host cannot rewrite (its number is not an immediate), so that under
//   --trap=patch it always traps.

#include "../guest/GuestClock.h"
#include "TrappedCall.h"
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syscall.h>
#include <unistd.h>

namespace {

template<typename Call> uint32_t best_ns_per_call(uint32_t calls, Call call)
{
    uint32_t best = ~0u;
    for (int round = 0; round < 5; ++round) {
        uint32_t start = now_us();
        for (uint32_t i = 0; i < calls; ++i)
            call();
        uint32_t elapsed = now_us() - start;
        // elapsed microseconds * 1000 / calls, without leaving 32 bits
        uint32_t per_call = uint32_t(uint64_t(elapsed) * 1000 / calls);
        if (per_call < best)
            best = per_call;
    }
    return best;
}

// Every call but fork-exec-wait ("calls_bench fork-exec-wait" times that
// alone).
void time_calls(const char* self)
{
    printf("getpid %u\n", best_ns_per_call(100000, [] { getpid(); }));
    printf("gettimeofday %u\n", best_ns_per_call(100000, [] {
        timeval tv;
        gettimeofday(&tv, nullptr);
    }));

    // Reads of the benchmark's own executable; at its end it is opened afresh.
    static char buffer[4096];
    int file = open(self, O_RDONLY);
    printf("read-4k %u\n", best_ns_per_call(20000, [&] {
        if (read(file, buffer, sizeof buffer) < int(sizeof buffer)) {
            close(file);
            file = open(self, O_RDONLY);
        }
    }));
    close(file);

    printf("select-0 %u\n", best_ns_per_call(100000, [] {
        timeval past { 0, 0 };
        select(0, nullptr, nullptr, nullptr, &past);
    }));

    printf("close-bad %u\n", best_ns_per_call(100000, [] { close(99); }));

    // The same from sites the host cannot rewrite.
    printf("getpid@trap %u\n", best_ns_per_call(20000, [] { trapped_call(SC_getpid); }));
    printf("gettimeofday@trap %u\n", best_ns_per_call(20000, [] {
        timeval tv;
        trapped_call(SC_gettimeofday, uint32_t(&tv));
    }));
    file = open(self, O_RDONLY);
    printf("read-4k@trap %u\n", best_ns_per_call(20000, [&] {
        if (trapped_call(SC_read, file, uint32_t(buffer), sizeof buffer) < int(sizeof buffer)) {
            close(file);
            file = open(self, O_RDONLY);
        }
    }));
    close(file);
    printf("select-0@trap %u\n", best_ns_per_call(20000, [] {
        timeval past { 0, 0 };
        struct {
            int count;
            void *read_set, *write_set, *except_set;
            timeval* limit;
        } request { 0, nullptr, nullptr, nullptr, &past };
        trapped_call(SC_select, uint32_t(&request));
    }));
    printf("close-bad@trap %u\n", best_ns_per_call(20000, [] { trapped_call(SC_close, 99); }));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1][0] == 'x')
        return 0; // the program fork-exec-wait runs
    if (argc == 1)
        time_calls(argv[0]);

    const char* self = argv[0];
    printf("fork-exec-wait %u\n", best_ns_per_call(100, [self] {
        pid_t child = fork();
        if (child == 0) {
            execl(self, self, "x", nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }) / 1000);
    return 0;
}
