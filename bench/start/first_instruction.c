/* The smallest program: its first instructions read the time of day and print
 * it as "<seconds> <microseconds>", then it exits. Built twice from this
 * source: for the system (served by spawnhost) and natively for Linux i386,
 * so the start-up benchmark can tell when a program's first instruction ran. */

#ifdef NATIVE_LINUX
enum { call_gettimeofday = 78, call_write = 4, call_exit = 1 };
#else
enum { call_gettimeofday = 18, call_write = 25, call_exit = 9 };
#endif

struct timeval32 {
    int seconds;
    int microseconds;
};

static int call3(int number, int a, int b, int c)
{
    int result;
#ifdef NATIVE_LINUX
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
#else
    /* the system takes its arguments in edx, ecx, ebx */
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(number), "d"(a), "c"(b), "b"(c) : "memory");
#endif
    return result;
}

static int put_number(char* out, unsigned value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

void _start(void)
{
    struct timeval32 now;
    call3(call_gettimeofday, (int)&now, 0, 0);
    char line[32];
    int n = put_number(line, (unsigned)now.seconds);
    line[n++] = ' ';
    n += put_number(line + n, (unsigned)now.microseconds);
    line[n++] = '\n';
    call3(call_write, 1, (int)line, n);
    call3(call_exit, 0, 0, 0);
    for (;;) { }
}
