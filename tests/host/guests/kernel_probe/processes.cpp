// Processes: exec and its vectors, fork and the process limit, waitpid, a
// child's fault, the arguments a program gets.

#include "probe.h"

namespace probe {

int probe_exec()
{
    const char* paths[]
        = { "/host_binary", "/script.sh", "/missing", "/bin", "/data.txt", "/big_image" };
    for (auto* path : paths) {
        int result = execl(path, path, nullptr);
        report(path, result);
    }
    return 0;
}

// Argument vectors at and past the exec limit (128 KiB with the NULs): the
// host refuses them and goes on.
int probe_exec_vector_limit()
{
    constexpr unsigned limit = 128 * 1024;
    char* text = (char*)mmap(
        nullptr, 2 * limit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    memset(text, 'a', 2 * limit - 1);
    text[2 * limit - 1] = 0;
    char* filling = text + limit; // with its NUL, exactly the limit
    char* one_more = text + limit - 1;
    report("at_limit", execl("/missing", filling, nullptr));
    report("at_limit_then_more", execl("/missing", filling, "y", nullptr));
    report("past_limit", execl("/missing", one_more, nullptr));
    report("past_limit_then_more", execl("/missing", one_more, "y", nullptr));
    return 0;
}

namespace {

// Files as barriers between processes: made by one, waited for by others.
void make_file(const char* path)
{
    close(open(path, O_WRONLY | O_CREAT, 0644));
}

void wait_for_file(const char* path)
{
    for (int fd; (fd = open(path, O_RDONLY)) < 0;) {
        timeval now;
        gettimeofday(&now, nullptr);
        sleep_until_ms_after(now, 2);
    }
}

} // namespace

// Children that fork at the same moment: together they stay within the
// limit. Nobody ends before every child has tried, so no slot frees up.
int probe_fork_storm(int argc, char** argv)
{
    int children = argc > 2 ? parse_number(argv[2]) : 12;
    fflush(stdout);
    for (int i = 0; i < children; ++i) {
        if (fork() == 0) {
            wait_for_file("/storm_go");
            int grandchild = fork();
            if (grandchild == 0) {
                wait_for_file("/storm_done");
                _exit(0);
            }
            char tried[] = "/storm_tried_00";
            tried[13] = char('0' + i / 10);
            tried[14] = char('0' + i % 10);
            make_file(tried);
            wait_for_file("/storm_done");
            if (grandchild > 0)
                waitpid(grandchild, nullptr, 0);
            _exit(grandchild > 0 ? 1 : 0);
        }
    }
    make_file("/storm_go");
    for (int i = 0; i < children; ++i) {
        char tried[] = "/storm_tried_00";
        tried[13] = char('0' + i / 10);
        tried[14] = char('0' + i % 10);
        wait_for_file(tried);
    }
    make_file("/storm_done");
    int forked = 0, status = 0;
    while (waitpid(-1, &status, 0) > 0)
        forked += (status >> 8) & 0xff;
    printf("grandchildren=%d\n", forked);
    return 0;
}

int probe_fork_limit()
{
    int made = 0;
    int result;
    fflush(stdout);
    for (;;) {
        result = fork();
        if (result == 0) {
            sleep_until_ms_from_now(300);
            _exit(0);
        }
        if (result < 0)
            break;
        ++made;
    }
    int failure = errno;
    int reaped = 0;
    while (waitpid(-1, nullptr, 0) > 0)
        ++reaped;
    printf("made=%d errno=%d reaped=%d\n", made, failure, reaped);
    return 0;
}

int probe_fault_in_child()
{
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        *(volatile int*)nullptr = 1;
        _exit(0);
    }
    int status = 0;
    int reaped = waitpid(child, &status, 0);
    printf("reaped=%d same=%d signal=%d\n", reaped, reaped == child, status & 0x7f);
    return 0;
}

int probe_waitpid()
{
    fflush(stdout);
    int child = fork();
    if (child == 0)
        _exit(7);
    int status = 0;
    // The host may have seen the child end before this call: then it is
    // reaped here, with its status, and there is nothing left to wait for.
    int early = waitpid(child, &status, 1);
    report("wnohang_running_or_reaped", early == 0 || early == child);
    int reaped = early == child ? early : waitpid(child, &status, 0);
    printf("reaped=%d status=%d code=%d\n", reaped == child, status & 0x7f, (status >> 8) & 0xff);
    report("again", waitpid(child, &status, 0));
    // A status that cannot be written leaves the child to be reaped later.
    int second = fork();
    if (second == 0)
        _exit(0);
    report("bad_status_pointer", raw_call(SC_waitpid, (unsigned)second, 0x10, 0));
    report("still_reapable", waitpid(second, nullptr, 0) == second);
    return 0;
}

// Two children that end in the opposite order of the waits: a wait for the
// first goes on while the second ends, and only the first answers it.
int probe_waitpid_named_child()
{
    fflush(stdout);
    int first = fork();
    if (first == 0) {
        sleep_until_ms_from_now(200);
        _exit(1);
    }
    int second = fork();
    if (second == 0) {
        sleep_until_ms_from_now(20);
        _exit(2);
    }
    int status = 0;
    int reaped = waitpid(first, &status, 0);
    printf("first_reaped=%d code=%d\n", reaped == first, (status >> 8) & 0xff);
    reaped = waitpid(second, &status, 0);
    printf("second_reaped=%d code=%d\n", reaped == second, (status >> 8) & 0xff);
    return 0;
}

// Children that end at once, often before fork has returned in the parent.
int probe_fork_race()
{
    int good = 0;
    constexpr int rounds = 300;
    for (int i = 0; i < rounds; ++i) {
        int child = fork();
        if (child == 0)
            _exit(i & 0x7f);
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child
            && ((status >> 8) & 0xff) == (i & 0x7f))
            ++good;
    }
    printf("good=%d of %d\n", good, rounds);
    return 0;
}

int probe_arguments(int argc, char** argv)
{
    printf("argc=%d\n", argc);
    for (int i = 0; i < argc; ++i)
        printf("argv[%d]=%s\n", i, argv[i]);
    for (char** variable = environ; *variable; ++variable)
        printf("env=%s\n", *variable);
    return 0;
}

// A child that forks without end is killed at moments spread over its
// forks, round after round: some land after Linux made a child and before
// it told the host. Then it makes /rounds_done and waits a while, for the
// test to count what the host holds.
int probe_kill_mid_fork(int argc, char** argv)
{
    int rounds = argc > 2 ? parse_number(argv[2]) : 300;
    int killed = 0;
    for (int round = 0; round < rounds; ++round) {
        pid_t forker = fork();
        if (forker == 0) {
            signal(SIGCHLD, SIG_IGN);
            for (;;)
                if (fork() == 0)
                    _exit(0);
        }
        // Somewhere in its first few forks.
        timeval until;
        gettimeofday(&until, nullptr);
        until.tv_usec += 200 + (round * 137) % 3000;
        until.tv_sec += until.tv_usec / 1000000;
        until.tv_usec %= 1000000;
        select(0, nullptr, nullptr, nullptr, &until);
        killed += kill(forker, SIGKILL) == 0;
        waitpid(forker, nullptr, 0);
    }
    printf("killed=%d of %d\n", killed, rounds);
    fflush(stdout);
    make_file("/rounds_done");
    sleep_until_ms_from_now(argc > 3 ? parse_number(argv[3]) : 1000);
    return 0;
}

} // namespace probe
