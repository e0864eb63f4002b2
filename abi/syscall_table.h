#pragma once

// The kernel's call numbers, shared by the C library's wrappers and the host
// platform that serves them. X(number, name)
#define SPAWN_SYSCALL_TABLE(X)                                                                     \
    X(2, dbgputch)                                                                                 \
    X(3, open)                                                                                     \
    X(4, close)                                                                                    \
    X(5, read)                                                                                     \
    X(9, exit)                                                                                     \
    X(11, getpid)                                                                                  \
    X(12, waitpid)                                                                                 \
    X(13, mmap)                                                                                    \
    X(14, munmap)                                                                                  \
    X(18, gettimeofday)                                                                            \
    X(20, get_arguments)                                                                           \
    X(23, set_mmap_name)                                                                           \
    X(25, write)                                                                                   \
    X(28, get_environment)                                                                         \
    X(34, fork)                                                                                    \
    X(35, execve)                                                                                  \
    X(38, isatty)                                                                                  \
    X(42, sigaction)                                                                               \
    X(64, select)                                                                                  \
    X(68, gui_create_window)                                                                       \
    X(69, gui_destroy_window)                                                                      \
    X(70, gui_get_window_backing_store)                                                            \
    X(71, gui_release_window_backing_store)                                                        \
    X(72, gui_invalidate_window)                                                                   \
    X(74, gui_set_window_title)                                                                    \
    X(75, gui_get_window_rect)                                                                     \
    X(76, gui_set_window_rect)                                                                     \
    X(77, gui_notify_paint_finished)                                                               \
    X(78, gui_set_global_cursor_tracking_enabled)                                                  \
    SPAWN_EXTENSION_CALL_TABLE(X)

// The host platform's extensions: calls the system's own table does not
// have, which a terminal needs (a pipe, a duplicated descriptor, a signal to
// a child, a folder's names). Their numbers start at 200, clear of the
// system's and of the Linux numbers the host answers itself (119, 173);
// their records are in abi/terminal_calls.h. See docs/platform.md.
#define SPAWN_EXTENSION_CALL_TABLE(X)                                                              \
    X(200, pipe)                                                                                   \
    X(201, dup2)                                                                                   \
    X(202, kill)                                                                                   \
    X(203, read_folder)

enum SyscallNumber {
#define SPAWN_SYSCALL_ENUM(number, name) SC_##name = number,
    SPAWN_SYSCALL_TABLE(SPAWN_SYSCALL_ENUM)
#undef SPAWN_SYSCALL_ENUM
};
