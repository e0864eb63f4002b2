/* The yardstick for scale_bench: an i386 Linux program (no C library) whose
 * N children (1, 2, 4, 8, 16) wait on a pipe until all are forked, then each
 * make the same int 0x80 close of no descriptor; prints
 * "close-bad <N> <calls per second, all children together>", best of 3. */

enum { calls_per_child = 200000 };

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

static void print(const char* name, int children, unsigned value)
{
    char line[64];
    int length = 0;
    while (*name)
        line[length++] = *name++;
    line[length++] = ' ';
    unsigned numbers[2] = { (unsigned)children, value };
    for (int k = 0; k < 2; ++k) {
        char digits[12];
        int n = 0;
        do {
            digits[n++] = (char)('0' + numbers[k] % 10);
            numbers[k] /= 10;
        } while (numbers[k]);
        while (n)
            line[length++] = digits[--n];
        line[length++] = k == 0 ? ' ' : '\n';
    }
    linux_call(4, 1, (int)line, length);
}

static unsigned calls_per_second(int children)
{
    int gate[2];
    if (linux_call(42, (int)gate, 0, 0) != 0)
        return 0;
    for (int i = 0; i < children; ++i) {
        if (linux_call(2, 0, 0, 0) == 0) {
            char go;
            linux_call(6, gate[1], 0, 0);
            if (linux_call(3, gate[0], (int)&go, 1) != 1)
                linux_call(1, 1, 0, 0);
            for (int call = 0; call < calls_per_child; ++call)
                linux_call(6, 99, 0, 0);
            linux_call(1, 0, 0, 0);
        }
    }
    linux_call(6, gate[0], 0, 0);
    static const char go[16];
    unsigned start = now_us();
    linux_call(4, gate[1], (int)go, children);
    for (int i = 0; i < children; ++i)
        linux_call(7, -1, 0, 0); /* waitpid(-1, NULL, 0) */
    unsigned elapsed = now_us() - start;
    linux_call(6, gate[1], 0, 0);
    /* calls per microsecond in thousandths, without a 64-bit division */
    unsigned calls = (unsigned)children * calls_per_child;
    return (calls / (elapsed ? elapsed : 1)) * 1000000u
        + (calls % (elapsed ? elapsed : 1)) * 1000u / (elapsed ? elapsed : 1) * 1000u;
}

void _start(void)
{
    static const int counts[] = { 1, 2, 4, 8, 16 };
    for (int k = 0; k < 5; ++k) {
        unsigned best = 0;
        for (int round = 0; round < 3; ++round) {
            unsigned rate = calls_per_second(counts[k]);
            if (rate > best)
                best = rate;
        }
        print("close-bad", counts[k], best);
    }
    linux_call(1, 0, 0, 0);
    for (;;) { }
}
