// A first guest program: its arguments and formatted output on stdout and
// the debug console, heap memory, and a child process reaped by a SIGCHLD
// handler.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

static constexpr int s_child_status = 3;

static volatile pid_t s_reaped;
static volatile int s_reaped_status;
// The handler writes here, so a select that starts after it ran returns at
// once instead of sleeping to its limit.
static int s_reaped_pipe[2] = { -1, -1 };

// Runs when the child has ended; touches only getpid, waitpid and the console.
static void handle_sigchld(int)
{
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    dbgprintf(
        "hello(%d) reaped child %d, status %d\n", int(getpid()), int(pid), WEXITSTATUS(status));
    s_reaped_status = status;
    s_reaped = pid;
    char byte = 1;
    write(s_reaped_pipe[1], &byte, 1);
}

// Sleeps in select until the handler has reaped the child (select's limit is a time of day).
// The handler may run between the check and the select: its byte in the pipe ends that select.
static void wait_for_child()
{
    for (int i = 0; i < 50 && s_reaped == 0; ++i) {
        timeval deadline {};
        gettimeofday(&deadline, nullptr);
        deadline.tv_usec += 100000;
        if (deadline.tv_usec >= 1000000) {
            deadline.tv_sec += 1;
            deadline.tv_usec -= 1000000;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s_reaped_pipe[0], &readable);
        select(s_reaped_pipe[0] + 1, &readable, nullptr, nullptr, &deadline);
    }
}

int main(int argc, char** argv)
{
    printf("Hello from %s (pid %d)\n", argv[0], int(getpid()));
    for (int i = 1; i < argc; ++i)
        printf("argument %d: %s\n", i, argv[i]);
    dbgprintf("hello(%d) started with %d argument(s)\n", int(getpid()), argc);

    auto* greeting = static_cast<char*>(malloc(32));
    strcpy(greeting, "greetings from the heap");
    printf("%s: %u bytes of the pool in use\n", greeting, s_malloc_sum_alloc);
    free(greeting);

    if (pipe(s_reaped_pipe) != 0) {
        perror("pipe");
        return 1;
    }
    signal(SIGCHLD, handle_sigchld);
    fflush(stdout); // the child would otherwise inherit and repeat the buffered text
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        printf("child %d says hello, exiting with %d\n", int(getpid()), s_child_status);
        fflush(stdout);
        _exit(s_child_status);
    }

    wait_for_child();
    if (s_reaped != child || WEXITSTATUS(s_reaped_status) != s_child_status) {
        printf("child %d was not reaped as expected\n", int(child));
        return 1;
    }
    printf("child %d ended with status %d\n", int(child), WEXITSTATUS(s_reaped_status));
    return 0;
}
