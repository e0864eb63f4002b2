// The host C library's memcpy and memset, measured the same way as the
// guest's (bench/guest/memcpy_bench.cpp) so the two print side by side:
// "memcpy <bytes> <MB/s>" and "memset <bytes> <MB/s>".

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the best rate of three batches in MB/s, with 1 MB as 10^6 bytes and the fraction cut
// off. For 64 bytes and 8388608 iterations in 0.0625 s, that is 8589.
template<typename Operation> uint64_t measure(size_t size, Operation operation)
{
    uint64_t iterations = 1;
    auto run = [&](uint64_t count) {
        auto start = Clock::now();
        for (uint64_t i = 0; i < count; ++i)
            operation(i);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Doubles the batch until it lasts at least 0.05 s, which makes the cost of reading the clock
    // negligible; these trial runs are not scored.
    while (run(iterations) < 0.05)
        iterations *= 2;
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        double rate = double(size) * double(iterations) / run(iterations) / 1e6;
        best = std::max(best, rate);
    }
    return uint64_t(best);
}

} // namespace

int main()
{
    constexpr size_t largest = 1024 * 1024;
    std::vector<uint8_t> source(largest, 0x5a), destination(largest, 0);
    // Steps 64, 256, 1024 and so on; the eighth size is exactly `largest`, so the buffers are
    // never overrun.
    for (size_t size = 64; size <= largest; size *= 4) {
        uint64_t copy = measure(size, [&](uint64_t) {
            memcpy(destination.data(), source.data(), size);
            // Emits no instruction, but makes the compiler assume the destination is read, so the
            // copy cannot be dropped.
            asm volatile("" : : "r"(destination.data()) : "memory");
        });
        printf("memcpy %zu %llu\n", size, (unsigned long long)copy);
    }
    for (size_t size = 64; size <= largest; size *= 4) {
        uint64_t fill = measure(size, [&](uint64_t i) {
            memset(destination.data(), int(i), size);
            asm volatile("" : : "r"(destination.data()) : "memory");
        });
        printf("memset %zu %llu\n", size, (unsigned long long)fill);
    }
    return 0;
}
