// Signals: signal actions, SIGCHLD (during calls the host makes the guest
// issue too), and select's time-out.

#include "probe.h"

namespace probe {

namespace {

void ignore_signal(int)
{
}

} // namespace

// A signal action refused for a bad pointer changes nothing.
int probe_sigaction_pointers()
{
    unsigned action[4] = { unsigned(ignore_signal), 0, 0, 0 };
    report("bad_old", raw_call(SC_sigaction, 10, unsigned(action), 0x10));
    unsigned now[4] = { 7, 7, 7, 7 };
    report("query", raw_call(SC_sigaction, 10, 0, unsigned(now)));
    printf("still_default=%d\n", now[0] == 0);
    report("bad_new", raw_call(SC_sigaction, 10, 0x10, unsigned(now)));
    report("install", raw_call(SC_sigaction, 10, unsigned(action), 0));
    report("query_again", raw_call(SC_sigaction, 10, 0, unsigned(now)));
    printf("installed=%d\n", now[0] == unsigned(ignore_signal));
    return 0;
}

namespace {

volatile int s_signals;
int s_reaped[4];

void reap_one(int)
{
    int pid = waitpid(-1, nullptr, 0);
    if (pid > 0 && s_signals < 4)
        s_reaped[s_signals] = pid;
    s_signals = s_signals + 1;
}

} // namespace

int probe_sigchld()
{
    sighandler_t first = signal(SIGCHLD, reap_one);
    sighandler_t second = signal(SIGCHLD, reap_one);
    printf("old_first=%d old_second_is_handler=%d\n", first == nullptr, second == reap_one);
    fflush(stdout);
    int children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            sleep_until_ms_from_now(50 + 150 * i);
            _exit(10 + i);
        }
    }
    // Each end interrupts the wait with "Interrupted syscall".
    int interrupted = 0;
    while (s_signals < 2) {
        int result = select(0, nullptr, nullptr, nullptr, nullptr);
        if (result < 0 && errno == EINTR)
            ++interrupted;
    }
    printf("signals=%d interrupted=%d first=%d second=%d\n", s_signals, interrupted,
        s_reaped[0] == children[0], s_reaped[1] == children[1]);
    report("waitpid_none_left", waitpid(-1, nullptr, 0));
    return 0;
}

namespace {

volatile int s_handled;
volatile int s_handler_failures;

void reap_and_count(int)
{
    if (waitpid(-1, nullptr, 0) > 0)
        s_handled = s_handled + 1;
    else
        s_handler_failures = s_handler_failures + 1;
}

} // namespace

// Children end while the parent is inside calls the host makes it issue
// itself (signal actions, mappings): every handler must still run with the
// parent's own registers and reap one child.
int probe_sigchld_during_host_calls()
{
    signal(SIGCHLD, reap_and_count);
    fflush(stdout);
    constexpr int children = 20;
    int call_failures = 0;
    for (int i = 0; i < children; ++i) {
        if (fork() == 0)
            _exit(0);
        for (int j = 0; j < 50; ++j) {
            if (signal(SIGCHLD, reap_and_count) != reap_and_count)
                ++call_failures;
            void* page
                = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
            if (page == MAP_FAILED || munmap(page, 4096) != 0)
                ++call_failures;
        }
    }
    // Signals that came together may have been delivered once: reap the rest.
    for (int waited = 0; waited < 20 && s_handled < children; ++waited)
        sleep_until_ms_from_now(10);
    int late = 0;
    while (waitpid(-1, nullptr, 1) > 0)
        ++late;
    printf("reaped=%d handler_failures=%d call_failures=%d\n", s_handled + late, s_handler_failures,
        call_failures);
    return 0;
}

int probe_select_timeout()
{
    timeval before, after;
    gettimeofday(&before, nullptr);
    sleep_until_ms_from_now(120);
    gettimeofday(&after, nullptr);
    long elapsed_ms = long(after.tv_sec - before.tv_sec) * 1000
        + (long(after.tv_usec) - long(before.tv_usec)) / 1000;
    printf("waited_enough=%d\n", elapsed_ms >= 120);
    timeval past = before;
    report("past_limit", select(0, nullptr, nullptr, nullptr, &past));
    timeval bad = { 0, 2000000 };
    report("bad_limit", select(0, nullptr, nullptr, nullptr, &bad));
    timeval negative = { -1, 0 };
    report("negative_seconds", select(0, nullptr, nullptr, nullptr, &negative));
    timeval negative_micro = { before.tv_sec, -1 };
    report("negative_microseconds", select(0, nullptr, nullptr, nullptr, &negative_micro));
    fd_set set;
    FD_ZERO(&set);
    FD_SET(40, &set);
    report("closed_fd", select(41, &set, nullptr, nullptr, &past));
    return 0;
}

} // namespace probe
