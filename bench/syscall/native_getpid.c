/* The same trap made natively: an i386 Linux program (no C library) that
 * calls Linux getpid (20) through int 0x80 in a tight loop and prints
 * "getpid <nanoseconds per call>". The yardstick for the served call. */

struct timespec32 {
    int seconds;
    int nanoseconds;
};

static int linux_call(int number, int a, int b, int c)
{
    int result;
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return result;
}

static unsigned now_us(void)
{
    struct timespec32 now;
    linux_call(265, 1 /* CLOCK_MONOTONIC */, (int)&now, 0);
    return (unsigned)now.seconds * 1000000u + (unsigned)now.nanoseconds / 1000u;
}

void _start(void)
{
    const unsigned calls = 100000;
    unsigned best = ~0u;
    for (int round = 0; round < 5; ++round) {
        unsigned start = now_us();
        for (unsigned i = 0; i < calls; ++i)
            __asm__ volatile("int $0x80" : : "a"(20) : "memory");
        unsigned per_call = (now_us() - start) * 10 / (calls / 100);
        if (per_call < best)
            best = per_call;
    }
    char line[32] = "getpid ";
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + best % 10);
        best /= 10;
    } while (best);
    int length = 7;
    while (n)
        line[length++] = digits[--n];
    line[length++] = '\n';
    linux_call(4, 1, (int)line, length);
    linux_call(1, 0, 0, 0);
}
