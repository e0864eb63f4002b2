/* The yardstick for a launch: an i386 Linux program (no C library) whose
 * first instructions write one byte to its standard output and exit. */

static int linux_call(int number, int a, int b, int c)
{
    int result;
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return result;
}

void _start(void)
{
    linux_call(4 /* write */, 1, (int)"x", 1);
    linux_call(1 /* exit */, 0, 0, 0);
    for (;;) {
    }
}
