/* The same traps made natively: an i386 Linux program (no C library) that
 * makes each call through int 0x80 in a tight loop and prints
 * "<name> <nanoseconds per call>" like calls_bench: getpid, gettimeofday,
 * read-4k, select-0, and fork-exec-wait (microseconds) of itself with an
 * argument that makes it exit at once. The yardstick for the served calls.
 * "native_calls spin K" instead prints read-4k, close-bad and read-4k@trap
 * (the same read: natively every call traps) as spinners_bench does: alone,
 * then "+spun" with K children spinning on the cycle counter. */

struct timespec32 {
    int seconds;
    int nanoseconds;
};

struct timeval32 {
    int seconds;
    int microseconds;
};

/* eax is an output too: the trap overwrites it with the result, so the
 * compiler may not keep the number in it across calls. */
static int linux_call(int number, int a, int b, int c)
{
    int result;
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return result;
}

static int linux_call5(int number, int a, int b, int c, int d, int e)
{
    int result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
                     : "memory");
    return result;
}

static unsigned now_us(void)
{
    struct timespec32 now;
    linux_call(265, 1 /* CLOCK_MONOTONIC */, (int)&now, 0);
    return (unsigned)now.seconds * 1000000u + (unsigned)now.nanoseconds / 1000u;
}

static void print(const char* name, unsigned value)
{
    char line[48];
    int length = 0;
    while (*name)
        line[length++] = *name++;
    line[length++] = ' ';
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        line[length++] = digits[--n];
    line[length++] = '\n';
    linux_call(4, 1, (int)line, length);
}

static const char* self;
static char** environment;
static char buffer[4096];
static int file;

static void call_getpid(void)
{
    linux_call(20, 0, 0, 0);
}

static void call_gettimeofday(void)
{
    struct timeval32 tv;
    linux_call(78, (int)&tv, 0, 0);
}

static void call_read(void)
{
    if (linux_call(3, file, (int)buffer, sizeof buffer) < (int)sizeof buffer)
        linux_call(19, file, 0, 0); /* lseek to the start */
}

static void call_select(void)
{
    struct timeval32 zero = { 0, 0 };
    linux_call5(142, 0, 0, 0, 0, (int)&zero);
}

static void call_close_bad(void)
{
    linux_call(6, 99, 0, 0);
}

static void call_fork_exec_wait(void)
{
    int child = linux_call(2, 0, 0, 0);
    if (child == 0) {
        const char* argv[] = { self, "x", 0 };
        linux_call(11, (int)self, (int)argv, (int)environment);
        linux_call(1, 127, 0, 0);
    }
    int status;
    linux_call(7, child, (int)&status, 0);
}

static unsigned best_ns_per_call(unsigned calls, void (*call)(void))
{
    unsigned best = ~0u;
    for (int round = 0; round < 5; ++round) {
        unsigned start = now_us();
        for (unsigned i = 0; i < calls; ++i)
            call();
        unsigned per_call = (unsigned)((unsigned long long)(now_us() - start) * 1000 / calls);
        if (per_call < best)
            best = per_call;
    }
    return best;
}

static unsigned long long cycles(void)
{
    unsigned low, high;
    __asm__ volatile("rdtsc" : "=a"(low), "=d"(high));
    return ((unsigned long long)high << 32) | low;
}

static unsigned number(const char* text)
{
    unsigned value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (unsigned)(*text++ - '0');
    return value;
}

/* Median of 5 rounds, each at most `calls` calls or 200 ms. */
static unsigned median_ns_per_call(unsigned calls, void (*call)(void))
{
    unsigned rounds[5];
    for (int round = 0; round < 5; ++round) {
        unsigned start = now_us();
        unsigned made = 0;
        while (made < calls) {
            for (int i = 0; i < 16; ++i)
                call();
            made += 16;
            if (now_us() - start >= 200000)
                break;
        }
        rounds[round] = (now_us() - start) * 1000 / made;
    }
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            if (rounds[j] < rounds[i]) {
                unsigned t = rounds[i];
                rounds[i] = rounds[j];
                rounds[j] = t;
            }
    return rounds[2];
}

static void with_spinners(unsigned count)
{
    unsigned start = now_us();
    unsigned long long first = cycles();
    while (now_us() - start < 20000) { }
    unsigned per_us = (unsigned)(cycles() - first) / (now_us() - start);
    print("read-4k", median_ns_per_call(20000, call_read));
    print("close-bad", median_ns_per_call(20000, call_close_bad));
    print("read-4k@trap", median_ns_per_call(20000, call_read));
    unsigned long long deadline = cycles() + (unsigned long long)per_us * 4000000;
    unsigned started = 0;
    for (unsigned i = 0; i < count; ++i) {
        int child = linux_call(2, 0, 0, 0);
        if (child == 0) {
            while (cycles() < deadline)
                __asm__ volatile("" ::: "memory");
            linux_call(1, 0, 0, 0);
        }
        started += child > 0;
    }
    unsigned long long settled = cycles() + (unsigned long long)per_us * 50000;
    while (cycles() < settled) { }
    print("read-4k+spun", median_ns_per_call(20000, call_read));
    print("close-bad+spun", median_ns_per_call(20000, call_close_bad));
    print("read-4k@trap+spun", median_ns_per_call(20000, call_read));
    for (unsigned i = 0; i < started; ++i) {
        int status;
        linux_call(7, -1, (int)&status, 0);
    }
}

void start(int* stack)
{
    int argc = stack[0];
    char** argv = (char**)(stack + 1);
    environment = argv + argc + 1;
    self = argv[0];
    if (argc > 2 && argv[1][0] == 's') {
        file = linux_call(5, (int)self, 0, 0);
        with_spinners(number(argv[2]));
        linux_call(1, 0, 0, 0);
    }
    if (argc > 1)
        linux_call(1, 0, 0, 0);
    print("getpid", best_ns_per_call(100000, call_getpid));
    print("gettimeofday", best_ns_per_call(100000, call_gettimeofday));
    file = linux_call(5, (int)self, 0, 0);
    print("read-4k", best_ns_per_call(20000, call_read));
    print("select-0", best_ns_per_call(100000, call_select));
    print("close-bad", best_ns_per_call(100000, call_close_bad));
    print("fork-exec-wait", best_ns_per_call(100, call_fork_exec_wait) / 1000);
    linux_call(1, 0, 0, 0);
}

/* The entry point: hand the initial stack (argc, argv, envp) to start(). */
__asm__(".globl _start\n_start:\n\tpush %esp\n\tcall start\n");
