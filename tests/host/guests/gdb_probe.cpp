// A small program for the debugger stub's tests: a function with a local,
// called a few times from main, a call to the host between, and a status
// of its own at the end. Built without optimisation, so every local lives
// where the debug information says. Its argument picks another run:
//   fault  waits a moment in select, then writes through a null pointer
//   fork   a child sums 3 (status 12), then the parent sums 1 and ends with
//          the child's status + 2
//   spin   loops until it is ended (later: a while, then runs as without one)
//   ticks  forks; parent and child each wait 10 ms at a time for ever,
//          saying "parent ticks N" or "child ticks N" at every tenth
//   family a child says "ready" and waits a minute in select; the parent
//          waits for it and ends with 20 if it was killed
//   exec   runs itself again without an argument

#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

int probe_calls = 0; // a global to watch

__attribute__((noinline)) int probe_sum(int count)
{
    int total = 0;
    for (int i = 1; i <= count; ++i)
        total += i;
    int doubled = total * 2;
    ++probe_calls;
    return doubled;
}

void wait_in_select(int milliseconds)
{
    timeval limit;
    gettimeofday(&limit, nullptr);
    limit.tv_usec += milliseconds * 1000;
    limit.tv_sec += limit.tv_usec / 1000000;
    limit.tv_usec %= 1000000;
    select(0, nullptr, nullptr, nullptr, &limit);
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "fault") == 0) {
        wait_in_select(1500);
        *static_cast<volatile int*>(nullptr) = 1;
        return 1;
    }
    if (argc > 1 && strcmp(argv[1], "fork") == 0) {
        pid_t child = fork();
        if (child == 0)
            return probe_sum(3);
        int status = 0;
        waitpid(child, &status, 0);
        return WEXITSTATUS(status) + probe_sum(1);
    }
    if (argc > 1 && strcmp(argv[1], "family") == 0) {
        pid_t child = fork();
        if (child == 0) {
            write(1, "ready\n", 6);
            wait_in_select(60000);
            return 3;
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) ? 20 : 1;
    }
    if (argc > 1 && strcmp(argv[1], "exec") == 0) {
        execl(argv[0], argv[0], nullptr);
        return 1;
    }
    if (argc > 1 && strcmp(argv[1], "spin") == 0) {
        for (volatile unsigned turns = 0;; turns = turns + 1) { }
    }
    if (argc > 1 && strcmp(argv[1], "ticks") == 0) {
        const char* who = fork() == 0 ? "child" : "parent";
        for (unsigned tick = 1;; ++tick) {
            wait_in_select(10);
            if (tick % 10 == 0) {
                printf("%s ticks %u\n", who, tick);
                fflush(stdout);
            }
        }
    }
    if (argc > 1 && strcmp(argv[1], "later") == 0) {
        for (volatile unsigned turns = 0; turns < 300000000u; turns = turns + 1) { }
    }
    int result = probe_sum(6);
    printf("sum=%d pid=%d\n", result, getpid());
    result += probe_sum(1) + probe_sum(2);
    return result / 6;
}
