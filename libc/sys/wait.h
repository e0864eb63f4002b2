#pragma once

#include <sys/types.h>

#define WNOHANG 1

// The status word: the exit status in bits 8..15, or the ending signal in bits 0..6.
#define WEXITSTATUS(status) (((status) >> 8) & 0xff)
#define WTERMSIG(status) ((status)&0x7f)
#define WIFEXITED(status) (WTERMSIG(status) == 0)
#define WIFSIGNALED(status) (WTERMSIG(status) != 0 && WTERMSIG(status) != 0x7f)

extern "C" pid_t waitpid(pid_t pid, int* status, int options);
