#pragma once

#include <stddef.h>
#include <sys/types.h>

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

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
}
