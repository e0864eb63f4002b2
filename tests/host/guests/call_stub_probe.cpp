// A guest program that probes the call stub and the call sites the host
// rewrites (--trap=patch) from the inside: each mode prints "name=value"
// lines for the host tests to compare. Hostile modes do their damage in a
// child and report how the child ended.

#include "ChildReport.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syscall.h>
#include <unistd.h>

namespace {

// Where the host places the stub, and its getpid entry's layout.
constexpr unsigned stub_address = 0x3ff00000;
constexpr unsigned stub_padding = stub_address + 0xf0; // nothing but int3
constexpr unsigned stub_pid_slot = stub_address + 0x800;

// The signal the seccomp filter ends a process with (Linux numbering).
constexpr int bad_system_call = 31;

// One getpid call site of the system's shape, `mov $11,%eax; int $0x80`;
// `site` is where its mov starts.
__attribute__((noinline)) int getpid_at_site(const unsigned char** site)
{
    int result;
    const unsigned char* at;
    asm volatile("lea 1f, %1\n"
                 "1: mov $11, %%eax\n"
                 "int $0x80"
                 : "=a"(result), "=&c"(at)
                 :
                 : "memory");
    if (site)
        *site = at;
    return result;
}

// The same call jumped to straight at its int 0x80: never rewritten.
__attribute__((noinline)) int getpid_by_jump()
{
    int result;
    asm volatile("mov $11, %%eax\n"
                 "jmp 1f\n"
                 "nop\n"
                 "1: int $0x80"
                 : "=a"(result)
                 :
                 : "memory");
    return result;
}

// One gettimeofday call site of the system's shape; ecx and edx must come
// back as they went in (`kept`), whichever way the call is answered.
__attribute__((noinline)) int gettimeofday_at_site(
    timeval* tv, const unsigned char** site = nullptr, int* kept = nullptr)
{
    int result;
    const unsigned char* at;
    unsigned pointer = unsigned(tv), sentinel = 0x5a5a1234;
    asm volatile("lea 1f, %%esi\n"
                 "1: mov $18, %%eax\n"
                 "int $0x80"
                 : "=a"(result), "+d"(pointer), "+c"(sentinel), "=&S"(at)
                 :
                 : "memory");
    if (site)
        *site = at;
    if (kept)
        *kept = pointer == unsigned(tv) && sentinel == 0x5a5a1234;
    return result;
}

template<typename Attack> void in_child(const char* name, Attack attack)
{
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        attack();
        _exit(0);
    }
    report_child(name, child);
}

// The site traps once, then calls the stub; every answer is the pid.
int probe_answers()
{
    const unsigned char* site = nullptr;
    int trapped = getpid_at_site(&site);
    int opcode_after_trap = site[0];
    int patched = getpid_at_site(nullptr);
    int again = getpid_at_site(nullptr);
    int by_jump = getpid_by_jump();
    int by_jump_again = getpid_by_jump();
    printf("trapped=%d patched=%d again=%d by_jump=%d by_jump_again=%d\n", trapped, patched, again,
        by_jump, by_jump_again);
    printf("opcode=%d trap=%d,%d\n", opcode_after_trap, site[5], site[6]);
    return 0;
}

// Fork through patched sites: each child's stub answers its own pid, and
// so does a program it executes (whose stub is placed afresh).
int probe_fork(int argc, char** argv)
{
    getpid_at_site(nullptr); // rewritten before the forks
    int parent = getpid_at_site(nullptr);
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        int own = getpid_at_site(nullptr);
        fflush(stdout);
        int grandchild = fork();
        if (grandchild == 0) {
            printf("grandchild_sees=%d\n", getpid_at_site(nullptr));
            fflush(stdout);
            _exit(0);
        }
        waitpid(grandchild, nullptr, 0);
        printf("child_sees=%d child_forked=%d\n", own, grandchild);
        fflush(stdout);
        execl(argv[0], argv[0], "answers", nullptr);
        _exit(127);
    }
    waitpid(child, nullptr, 0);
    printf("parent_sees=%d parent_forked=%d parent_after=%d\n", parent, child,
        getpid_at_site(nullptr));
    return 0;
}

// Attacks on the stub and on rewritten sites, each in a child.
int probe_attacks()
{
    const unsigned char* site = nullptr;
    getpid_at_site(&site);
    in_child("write_stub_slot", [] { *(volatile unsigned*)stub_pid_slot = 1; });
    in_child("write_stub_code", [] { *(volatile unsigned char*)stub_address = 0x90; });
    in_child("write_patched_site", [site] { *(volatile unsigned char*)site = 0xb8; });
    in_child("jump_into_padding", [] { asm volatile("call *%0" : : "r"(stub_padding)); });
    // One byte into the getpid entry's mov: its address bytes run as an add
    // through eax, here 0.
    in_child("jump_into_entry", [] {
        asm volatile("call *%0" : : "r"(stub_address + 1), "a"(0) : "memory");
    });
    printf("parent_goes_on=%d\n", getpid_at_site(nullptr) == getpid());
    return 0;
}

// The time through a rewritten site: sane, and a bad pointer answers 14
// with the registers kept, from either store (the seconds' or the
// microseconds', past the end of memory).
int probe_time()
{
    const unsigned char* site = nullptr;
    timeval trapped {}, patched {}, later {};
    int trapped_result = gettimeofday_at_site(&trapped, &site);
    int opcode = site[0];
    int kept = 0;
    int patched_result = gettimeofday_at_site(&patched, nullptr, &kept);
    gettimeofday_at_site(&later);
    printf(
        "trapped=%d patched=%d opcode=%d kept=%d\n", trapped_result, patched_result, opcode, kept);
    bool in_order = patched.tv_sec >= trapped.tv_sec && patched.tv_sec <= trapped.tv_sec + 5
        && (later.tv_sec > patched.tv_sec
            || (later.tv_sec == patched.tv_sec && later.tv_usec >= patched.tv_usec))
        && patched.tv_usec >= 0 && patched.tv_usec < 1000000;
    printf("in_order=%d\n", in_order);

    char* pages
        = (char*)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(pages + 4096, 4096);
    timeval* straddling = (timeval*)(pages + 4096 - 4);
    const struct {
        const char* name;
        timeval* pointer;
    } bad[] = {
        { "null", nullptr },
        { "code", (timeval*)(void*)&probe_time },
        { "stub", (timeval*)stub_address },
        { "straddling", straddling },
    };
    for (auto& b : bad) {
        int result = gettimeofday_at_site(b.pointer, nullptr, &kept);
        printf("%s=%d kept=%d\n", b.name, result, kept);
    }
    return 0;
}

// SIGCHLD while calls run in the stub, the handler making calls of its own
// through the same sites.
volatile int s_handled = 0;
volatile int s_handler_pid = 0, s_handler_time = -1;

void on_child(int)
{
    timeval tv;
    s_handler_time = gettimeofday_at_site(&tv);
    s_handler_pid = getpid_at_site(nullptr);
    waitpid(-1, nullptr, 0);
    s_handled = s_handled + 1;
}

int probe_signal_in_stub()
{
    timeval tv;
    gettimeofday_at_site(&tv); // both sites rewritten before the signal
    getpid_at_site(nullptr);
    signal(SIGCHLD, on_child);
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        timeval start, now;
        gettimeofday(&start, nullptr);
        do
            gettimeofday(&now, nullptr);
        while ((now.tv_sec - start.tv_sec) * 1000000 + now.tv_usec - start.tv_usec < 20000);
        _exit(0);
    }
    int wrong = 0, wrong_pid = 0;
    timeval start, now;
    gettimeofday(&start, nullptr);
    do {
        if (gettimeofday_at_site(&now) != 0)
            ++wrong;
        if (getpid_at_site(nullptr) != 1)
            ++wrong_pid;
    } while (!s_handled && now.tv_sec - start.tv_sec < 5);
    printf("handled=%d wrong=%d wrong_pid=%d handler_time=%d handler_pid=%d\n", s_handled, wrong,
        wrong_pid, s_handler_time, s_handler_pid);
    return 0;
}

void on_signal(int)
{
}

// SIGSYS cannot be caught or ignored: it is the filter's to deliver.
int probe_sigsys()
{
    sighandler_t caught = signal(bad_system_call, on_signal);
    printf("catch_sigsys=%d\n", caught == SIG_ERR ? -1 : 0);
    sighandler_t ignored = signal(bad_system_call, SIG_IGN);
    printf("ignore_sigsys=%d\n", ignored == SIG_ERR ? -1 : 0);
    sighandler_t chld = signal(SIGCHLD, on_signal);
    printf("catch_sigchld=%d\n", chld == SIG_ERR ? -1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "answers"))
        return probe_answers();
    if (!strcmp(mode, "fork"))
        return probe_fork(argc, argv);
    if (!strcmp(mode, "attacks"))
        return probe_attacks();
    if (!strcmp(mode, "time"))
        return probe_time();
    if (!strcmp(mode, "signal-in-stub"))
        return probe_signal_in_stub();
    if (!strcmp(mode, "sigsys"))
        return probe_sigsys();
    printf("unknown mode %s\n", mode);
    return 2;
}
