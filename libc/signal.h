#pragma once

#include <sys/types.h>

#define SIGINT 2
#define SIGKILL 9
#define SIGSEGV 11
#define SIGTERM 15
#define SIGCHLD 17

typedef void (*sighandler_t)(int);

#define SIG_DFL ((sighandler_t)0)
#define SIG_IGN ((sighandler_t)1)
#define SIG_ERR ((sighandler_t)-1)

// Installs handler for signo; returns the handler installed before, or SIG_ERR.
extern "C" sighandler_t signal(int signo, sighandler_t handler);

// Sends signo (0: only checks) to pid, the caller itself or one of its
// children; SIGINT, SIGKILL and SIGTERM. A host platform extension.
extern "C" int kill(pid_t pid, int signo);
