// A program to run from Shellwin: `slow N` writes "line 1" .. "line N",
// each once the test lets it go on (the file /tmp/terminal_guest.go.K
// appears), then ends with status N; `spin` says so and spins without a
// call until a signal ends it.

#include <fcntl.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

static void sleep_a_while()
{
    timeval limit;
    gettimeofday(&limit, nullptr);
    limit.tv_usec += 20000;
    limit.tv_sec += limit.tv_usec / 1000000;
    limit.tv_usec %= 1000000;
    select(0, nullptr, nullptr, nullptr, &limit);
}

static void wait_for_file(int number)
{
    char path[64] = "/tmp/terminal_guest.go.";
    int at = 0;
    while (path[at])
        ++at;
    path[at++] = char('0' + number);
    path[at] = '\0';
    for (;;) {
        int fd = open(path, O_RDONLY);
        if (fd >= 0) {
            close(fd);
            return;
        }
        sleep_a_while();
    }
}

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1][0] == 's' && argv[1][1] == 'p') {
        printf("spinning\n");
        fflush(stdout);
        for (;;)
            asm volatile("" ::: "memory");
    }
    int lines = argc > 2 ? argv[2][0] - '0' : 1;
    for (int i = 1; i <= lines; ++i) {
        printf("line %d\n", i);
        if (i < lines)
            wait_for_file(i);
    }
    return lines;
}
