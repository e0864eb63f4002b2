#pragma once

// Child processes for the tests: a fork that says why it failed, and the
// status a child ended with.

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

inline pid_t fork_child()
{
    pid_t child = fork();
    if (child < 0)
        printf("    fork failed: %s\n", strerror(errno));
    return child;
}

// The exit status, 1000 + the signal for a child a signal ended, -1 when the wait failed.
inline int exit_status_of(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}
