/*
 * Gives the probe's modes their shared helpers and declares them by area. Modes print name=value
 * lines to stdout, many through report, which adds errno. The two sleeps build a time of day and
 * hand it to select as its limit.
 */
#pragma once

// The kernel probe's modes, one file per area (main.cpp has the table of
// modes), and the helpers every area uses.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gui.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syscall.h>
#include <unistd.h>

namespace probe {

// Reads leading digits and stops at the first other character: "12x" gives 12, while an empty text
// or a leading minus gives 0. The value must fit an int.
inline int parse_number(const char* text)
{
    int value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (*text++ - '0');
    return value;
}

// errno is printed even after a success, where it may be left over from an earlier call.
inline void report(const char* name, int result)
{
    printf("%s=%d %d\n", name, result, errno);
}

// A call the C library has no wrapper for, straight through the trap.
inline int raw_call(int number, unsigned a = 0, unsigned b = 0, unsigned c = 0)
{
    return syscall3(number, a, b, c);
}

inline void sleep_until_ms_from_now(int milliseconds)
{
    timeval now;
    gettimeofday(&now, nullptr);
    timeval limit = now;
    limit.tv_usec += (milliseconds % 1000) * 1000;
    // The carry must be taken before the next line drops it: .900000 plus 250 ms is 1150000, so
    // one second more and 150000 left.
    limit.tv_sec += milliseconds / 1000 + limit.tv_usec / 1000000;
    limit.tv_usec %= 1000000;
    // A handled signal ends the wait early, and the result is ignored.
    select(0, nullptr, nullptr, nullptr, &limit);
}

// Time already spent since `start` counts towards the wait.
inline void sleep_until_ms_after(timeval start, int milliseconds)
{
    timeval limit = start;
    limit.tv_usec += (milliseconds % 1000) * 1000;
    limit.tv_sec += milliseconds / 1000 + limit.tv_usec / 1000000;
    limit.tv_usec %= 1000000;
    select(0, nullptr, nullptr, nullptr, &limit);
}

// The modes, by area.
// processes.cpp
int probe_exec();
int probe_exec_vector_limit();
// argv[2] sets the number of children, 12 without it.
int probe_fork_storm(int argc, char** argv);
int probe_fork_limit();
int probe_fault_in_child();
int probe_waitpid();
int probe_waitpid_named_child();
int probe_fork_race();
int probe_arguments(int argc, char** argv);
int probe_kill_mid_fork(int argc, char** argv);
// memory.cpp
int probe_store_not_inherited();
// Runs twice: the first run passes its window number through exec.
int probe_store_across_exec(int argc, char** argv);
int probe_store_unmap();
int probe_many_regions();
int probe_store_loop();
int probe_memory();
int probe_map_truncated();
int probe_map_kinds();
// files.cpp
int probe_read_only_system();
int probe_hostile_strings();
int probe_long_names();
int probe_write_budget();
int probe_fill_writable();
int probe_devices(int argc, char** argv);
int probe_standard_descriptors();
int probe_console_lines();
int probe_flood_output(int argc, char** argv);
// signals.cpp
int probe_sigaction_pointers();
int probe_sigchld();
int probe_sigchld_during_host_calls();
int probe_select_timeout();
// terminal.cpp
int probe_pipe();
int probe_dup2(int argc, char** argv);
int probe_kill();
int probe_read_folder();
// escapes.cpp
int probe_escape();
int probe_reissue_race(int argc, char**);
int probe_exec_landed(int argc, char** argv);
int probe_reissue_escape(int argc, char** argv);
int probe_host_area();
int probe_exec_swap(int argc, char** argv);
int probe_bad_pointers();
int probe_unknown_calls();
int probe_leave_32bit_mode();
int probe_children_leave_32bit_mode(int argc, char** argv);
// trace.cpp
int probe_trace();
int probe_trace_wait();

} // namespace probe
