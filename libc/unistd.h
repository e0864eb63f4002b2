#pragma once

#include <stddef.h>
#include <sys/types.h>

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

#include "abi/terminal_calls.h"
#define PIPE_TERMINAL SPAWN_PIPE_TERMINAL

extern "C" {

// The environment the kernel handed over at start-up.
extern char** environ;

[[noreturn]] void _exit(int status);
pid_t getpid();
pid_t fork();
// Runs path with the arguments up to the first null and no environment.
// Returns only on failure: -1.
int execl(const char* path, const char* arg, ...);
ssize_t read(int fd, void* buffer, size_t count);
ssize_t write(int fd, const void* buffer, size_t count);
int close(int fd);
// 1 for a terminal, else 0.
int isatty(int fd);
// Runs path with argv (ended by a null) and no environment; -1 on failure.
int execv(const char* path, char* const argv[]);

// The host platform's extensions (abi/syscall_table.h, docs/libc.md).
// A pipe: fds[0] reads what fds[1] writes. flags: O_NONBLOCK, O_CLOEXEC,
// PIPE_TERMINAL (both ends are terminals to isatty).
int pipe(int fds[2]);
int pipe2(int fds[2], int flags);
// Makes new_fd refer to what old_fd does (closing what it referred to);
// new_fd is kept across exec. Returns new_fd.
int dup2(int old_fd, int new_fd);
}
