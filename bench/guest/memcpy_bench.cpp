// Throughput of the system's memcpy and memset, 64 bytes to 1 MiB.
// One line per operation and size: "memcpy <bytes> <MB/s>" (MB = 10^6 bytes).

#include "GuestClock.h"
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

namespace {

constexpr uint32_t s_largest = 1024 * 1024;
// A batch runs at least this long, so the clock's microseconds are fine enough.
constexpr uint32_t s_min_batch_us = 50000;
// Keeps every byte count within 32 bits (no 64-bit division in the guest).
constexpr uint32_t s_max_batch_bytes = 1u << 30;
constexpr int s_rounds = 3;

uint8_t* s_source;
uint8_t* s_dest;

enum class Operation { Copy, Fill };

uint32_t run_batch(Operation operation, uint32_t size, uint32_t iterations)
{
    uint32_t start = now_us();
    for (uint32_t i = 0; i < iterations; ++i) {
        if (operation == Operation::Copy)
            memcpy(s_dest, s_source, size);
        else
            memset(s_dest, int(i), size);
    }
    return now_us() - start;
}

// The best of a few batches long enough to time, in MB/s.
uint32_t measure(Operation operation, uint32_t size)
{
    uint32_t iterations = 1;
    while (run_batch(operation, size, iterations) < s_min_batch_us
        && size * iterations * 2 <= s_max_batch_bytes)
        iterations *= 2;

    uint32_t best = 0;
    for (int round = 0; round < s_rounds; ++round) {
        uint32_t elapsed = run_batch(operation, size, iterations);
        uint32_t rate = (size * iterations) / (elapsed ? elapsed : 1);
        if (rate > best)
            best = rate;
    }
    return best;
}

uint8_t* map_buffer()
{
    void* buffer
        = mmap(nullptr, s_largest, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    if (buffer == MAP_FAILED) {
        perror("mmap");
        return nullptr;
    }
    // Fault every page in before anything is timed.
    memset(buffer, 0x5a, s_largest);
    return static_cast<uint8_t*>(buffer);
}

} // namespace

int main(int, char**)
{
    s_source = map_buffer();
    s_dest = map_buffer();
    if (!s_source || !s_dest)
        return 1;

    for (uint32_t size = 64; size <= s_largest; size *= 4) {
        printf("memcpy %u %u\n", size, measure(Operation::Copy, size));
        printf("memset %u %u\n", size, measure(Operation::Fill, size));
        fflush(stdout);
    }
    return 0;
}
