// A hostile guest of the call channel (--trap=patch): it writes the channel
// page by hand, rewrites a call while the host serves it, calls the stub's
// futex from where it likes, traps while a call is in flight and forks from
// a handler that interrupted the stub. Each attack runs in a child; lines
// "name=value" tell the host tests what it was answered and how it ended.

#include "ChildReport.h"
#include <errno.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syscall.h>
#include <unistd.h>

namespace {

constexpr unsigned stub_address = 0x3ff00000;
constexpr unsigned stub_forward_code = stub_address + 0x100;
constexpr unsigned stub_channel_slot = stub_address + 0x804;
constexpr unsigned channel_address = 0x3ff01000;
// The channel's words, by index.
enum Word : unsigned {
    state = 0,
    number = 1,
    arg1 = 2,
    arg2 = 3,
    arg3 = 4,
    result = 5,
    busy = 6,
    guest_asleep = 7,
    fell_back = 8,
    host_asleep = 16,
};
// Linux's numbers: what the stub's one trap may ask for.
constexpr unsigned linux_futex = 240;
constexpr unsigned futex_wait = 0;

volatile unsigned* channel_word(Word word)
{
    return reinterpret_cast<volatile unsigned*>(channel_address) + word;
}

bool has_channel()
{
    return *reinterpret_cast<volatile unsigned*>(stub_channel_slot) == 1;
}

// A call that always traps: jumped to straight at its int 0x80, it is
// never rewritten.
int trap(unsigned n, unsigned a1 = 0, unsigned a2 = 0, unsigned a3 = 0)
{
    int answer;
    asm volatile("jmp 1f\n"
                 "nop\n"
                 "1: int $0x80"
                 : "=a"(answer)
                 : "a"(n), "d"(a1), "c"(a2), "b"(a3)
                 : "memory");
    return answer;
}

// A call through `code` in the stub, made as a rewritten site makes it:
// `call`, then the int 0x80 it falls back to.
int through_stub(unsigned code, unsigned n, unsigned a1 = 0, unsigned a2 = 0, unsigned a3 = 0)
{
    int answer;
    asm volatile("call *%[code]\n"
                 "int $0x80"
                 : "=a"(answer)
                 : [code] "S"(code), "a"(n), "d"(a1), "c"(a2), "b"(a3)
                 : "memory");
    return answer;
}

// The same, but where the site's int 0x80 would be, two bytes that do
// nothing: a call the stub does not answer comes back unmade.
int forwarded_without_trap(unsigned n, unsigned a1, unsigned a2, unsigned a3)
{
    int answer;
    asm volatile("call *%[code]\n"
                 "nop\n"
                 "nop"
                 : "=a"(answer)
                 : [code] "S"(stub_forward_code), "a"(n), "d"(a1), "c"(a2), "b"(a3)
                 : "memory");
    return answer;
}

// The forwarding code, entered as every entry enters it: eax the number.
int forwarded(unsigned n, unsigned a1 = 0, unsigned a2 = 0, unsigned a3 = 0)
{
    return through_stub(stub_forward_code, n, a1, a2, a3);
}

// Posts a call by hand, without the stub; takes it back and traps once to
// wake a host that sleeps. Spins for the answer.
int post(unsigned n, unsigned a1 = 0, unsigned a2 = 0, unsigned a3 = 0)
{
    for (;;) {
        *channel_word(number) = n;
        *channel_word(arg1) = a1;
        *channel_word(arg2) = a2;
        *channel_word(arg3) = a3;
        __atomic_exchange_n(channel_word(state), 1u, __ATOMIC_SEQ_CST);
        for (;;) {
            if (__atomic_load_n(channel_word(state), __ATOMIC_SEQ_CST) == 0)
                return int(*channel_word(result));
            unsigned posted = 1;
            if (*channel_word(host_asleep)
                && __atomic_compare_exchange_n(
                    channel_word(state), &posted, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                break;
            asm volatile("pause");
        }
        trap(SC_getpid);
    }
}

void wait_for_state(unsigned value)
{
    while (__atomic_load_n(channel_word(state), __ATOMIC_SEQ_CST) != value)
        asm volatile("pause");
}

// Until the host answers a call posted by hand, waking it with a trap when
// it sleeps, marked as the stub marks its own (the program stays beside).
void wait_for_answer()
{
    while (__atomic_load_n(channel_word(state), __ATOMIC_SEQ_CST) != 0) {
        if (*channel_word(host_asleep)) {
            *channel_word(fell_back) = 1;
            trap(SC_getpid);
        }
        asm volatile("pause");
    }
}

// Until the host takes a call posted by hand: one that sleeps (while
// another program runs on its processor) is woken with a trap, as the stub
// would wake it.
void wait_until_taken()
{
    for (;;) {
        unsigned now = __atomic_load_n(channel_word(state), __ATOMIC_SEQ_CST);
        if (now == 2)
            return;
        if (now == 1 && *channel_word(host_asleep))
            trap(SC_getpid);
        asm volatile("pause");
    }
}

// Enough forwardable calls that the host gives the program its channel.
void earn_channel()
{
    // The first places the stub, the eighth the channel.
    for (int i = 0; i < 12; ++i)
        isatty(1);
}

template<typename Attack> void in_child(const char* name, Attack attack)
{
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        earn_channel();
        if (!has_channel())
            _exit(99);
        attack();
        fflush(stdout);
        _exit(0);
    }
    report_child(name, child);
}

long now_us()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec * 1000000L + tv.tv_usec;
}

void spin_for_us(long us)
{
    long until = now_us() + us;
    while (now_us() < until) { }
}

// A child that ends with `code` after spinning `us` microseconds.
int child_ending_after(long us, int code)
{
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        spin_for_us(us);
        _exit(code);
    }
    return child;
}

// Numbers the stub never posts (no row, or a call that must trap): the host
// answers 38 and runs nothing.
void attack_unposted_numbers()
{
    const unsigned numbers[] = { 0, 1, SC_exit, SC_mmap, SC_munmap, SC_fork, SC_execve,
        SC_sigaction, SC_gui_get_window_backing_store, SC_getpid, 119, 173, linux_futex, 255, 256,
        0x7fffffff, 0xffffffff };
    int by_hand = 0, through_code = 0;
    for (unsigned n : numbers) {
        by_hand += post(n, 0xffffffff, 0x80000000, 0x3ff01000) == -38;
        // With no trap after it: a call the stub hands back to its site
        // (the host asleep) returns the number itself, and nothing runs.
        int answer = forwarded_without_trap(n, 0xffffffff, 0x80000000, 0x3ff01000);
        through_code += answer == -38 || answer == int(n);
    }
    printf("unposted_numbers=%d,%d of %d\n", by_hand, through_code, int(sizeof numbers / 4));
}

// Forwarded calls with hostile arguments answer as their trap does.
void attack_bad_arguments()
{
    static char name[] = "x";
    const struct {
        const char* name;
        unsigned n, a1, a2, a3;
    } calls[] = {
        { "read_bad_fd", SC_read, 0xffffffff, 0x1000, 16 },
        { "write_bad_buffer", SC_write, 1, 0xfffffff0, 16 },
        { "write_negative_count", SC_write, 1, 0x1000, 0xffffffff },
        { "write_unmapped", SC_write, 2, 0x1000, 4096 },
        { "open_bad_path", SC_open, 0xfffffffc, 0, 0 },
        { "close_negative", SC_close, 0x80000000, 0, 0 },
        { "waitpid_no_child", SC_waitpid, 0xffffffff, 0xdead0000, 0xffffffff },
        { "time_bad_pointer", SC_gettimeofday, 0xfffffffc, 0, 0 },
        { "select_bad_block", SC_select, 0xfffffff0, 0, 0 },
        { "arguments_bad", SC_get_arguments, 0xfffffff0, 0xfffffff0, 0 },
        { "name_channel", SC_set_mmap_name, channel_address, 4096, unsigned(name) },
        { "name_stub", SC_set_mmap_name, stub_address, 4096, unsigned(name) },
        { "window_bad_params", SC_gui_create_window, 0xfffffff0, 0, 0 },
        { "window_none", SC_gui_destroy_window, 0xffffffff, 0, 0 },
    };
    for (auto& c : calls) {
        int by_hand = post(c.n, c.a1, c.a2, c.a3);
        int through_code = forwarded(c.n, c.a1, c.a2, c.a3);
        int trapped = trap(c.n, c.a1, c.a2, c.a3);
        printf("%s=%d,%d,%d\n", c.name, by_hand, through_code, trapped);
    }
}

// The number, arguments and state rewritten while the host serves a
// waitpid that blocks: the answer is still the waitpid's, to its pointer.
void attack_rewrite_while_served()
{
    static int status = -1, decoy = -1;
    int child = child_ending_after(100000, 7);
    *channel_word(number) = SC_waitpid;
    *channel_word(arg1) = unsigned(child);
    *channel_word(arg2) = unsigned(&status);
    *channel_word(arg3) = 0;
    __atomic_exchange_n(channel_word(state), 1u, __ATOMIC_SEQ_CST);
    wait_until_taken();
    *channel_word(number) = SC_fork;
    *channel_word(arg1) = 0xffffffff;
    *channel_word(arg2) = unsigned(&decoy);
    *channel_word(arg3) = 1;
    *channel_word(state) = 1; // posted again, over the one being served
    *channel_word(busy) = 1;
    *channel_word(host_asleep) = 0;
    wait_for_state(0);
    int answer = int(*channel_word(result));
    printf("rewrite_while_served=%d status=%d decoy=%d\n", answer == child, status, decoy);
}

// A trap while the host serves the call: the process is ended.
void attack_trap_while_served()
{
    static int status;
    int child = child_ending_after(200000, 0);
    *channel_word(number) = SC_waitpid;
    *channel_word(arg1) = unsigned(child);
    *channel_word(arg2) = unsigned(&status);
    __atomic_exchange_n(channel_word(state), 1u, __ATOMIC_SEQ_CST);
    wait_until_taken();
    trap(SC_getpid);
    printf("survived_trap_while_served\n");
}

// A fork trapped while a call is posted and not yet taken: the parent's call
// is answered to the parent; the child has no channel, and its stub says so.
void attack_fork_while_posted()
{
    static char text[] = "posted-by-parent\n";
    *channel_word(number) = SC_write;
    *channel_word(arg1) = 1;
    *channel_word(arg2) = unsigned(text);
    *channel_word(arg3) = sizeof text - 1;
    __atomic_exchange_n(channel_word(state), 1u, __ATOMIC_SEQ_CST);
    int child = trap(SC_fork);
    if (child == 0) {
        int slot = *reinterpret_cast<volatile unsigned*>(stub_channel_slot);
        printf("fork_child_slot=%d\n", slot);
        fflush(stdout);
        (void)*channel_word(state); // unmapped in the child: ends it
        _exit(0);
    }
    while (__atomic_load_n(channel_word(state), __ATOMIC_SEQ_CST) != 0)
        if (*channel_word(host_asleep))
            trap(SC_getpid);
    printf("parent_answer=%d\n", int(*channel_word(result)));
    report_child("fork_child", child);
}

// Garbage in the state word, and the guest's own flags set or cleared: the
// stub's calls still get their own answers.
void attack_flags()
{
    int expected = trap(SC_isatty, 1);
    int right = 0, total = 0;
    const unsigned garbage[] = { 2u, 3u, 0x80000000u, 0xffffffffu };
    for (unsigned value : garbage) {
        *channel_word(state) = value;
        right += forwarded(SC_isatty, 1) == expected;
        ++total;
    }
    *channel_word(busy) = 1; // the call traps instead
    right += forwarded(SC_isatty, 1) == expected;
    *channel_word(busy) = 0;
    *channel_word(guest_asleep) = 1; // the host wakes a guest that does not sleep
    right += forwarded(SC_isatty, 1) == expected;
    *channel_word(host_asleep) = 1; // the call traps instead
    right += forwarded(SC_isatty, 1) == expected;
    total += 3;
    printf("flags=%d of %d\n", right, total);
}

// The host's "asleep" mark cleared while it sleeps: the call waits in the
// stub until something else wakes the host (here a sibling's time-out).
void attack_clear_host_asleep()
{
    fflush(stdout);
    int sibling = fork();
    if (sibling == 0) {
        timeval deadline;
        gettimeofday(&deadline, nullptr);
        deadline.tv_usec += 300000;
        if (deadline.tv_usec >= 1000000) {
            deadline.tv_sec += 1;
            deadline.tv_usec -= 1000000;
        }
        select(0, nullptr, nullptr, nullptr, &deadline);
        _exit(0);
    }
    long until = now_us() + 2000000;
    while (!*channel_word(host_asleep) && now_us() < until) { }
    *channel_word(host_asleep) = 0;
    int expected_tty = -25;
    printf("clear_host_asleep=%d\n", forwarded(SC_isatty, 1) == expected_tty);
    waitpid(sibling, nullptr, 0);
}

struct FutexCall {
    const char* name;
    unsigned op, address, value, timeout;
    unsigned trap_at;
};

// Jumps to the stub's futex trap with the call's registers, over a frame
// like the one the forwarding code pops, so that the code after the trap
// returns here (its eax is the channel's last answer, not the futex's).
void futex_at_stub_trap(const FutexCall& call)
{
    asm volatile("push %%ebp\n"
                 "call 1f\n"
                 "nop\n"
                 "nop\n"
                 "jmp 2f\n"
                 "1: push $0\n"
                 "push $0\n"
                 "push $0\n"
                 "push $0\n"
                 "push $0\n"
                 "pushl 20(%%edi)\n"
                 "mov 4(%%edi), %%ecx\n"
                 "mov 8(%%edi), %%ebx\n"
                 "mov 12(%%edi), %%edx\n"
                 "mov 16(%%edi), %%esi\n"
                 "mov $-1, %%ebp\n"
                 "mov %[futex], %%eax\n"
                 "ret\n"
                 "2: pop %%ebp\n"
                 :
                 : "D"(&call), [futex] "i"(linux_futex)
                 : "eax", "ebx", "ecx", "edx", "esi", "memory");
}

// The stub's one trap with other registers, and the allowed call from the
// program's own code: the host answers each as no call of its system. Each
// would sleep a long while (or write the state word) if Linux ran it.
void attack_futex(unsigned wait_trap)
{
    static unsigned own_word = 0;
    static const unsigned ten_seconds[2] = { 10, 0 };
    unsigned trap_at = wait_trap - 2;
    constexpr unsigned state_word = channel_address;
    const FutexCall calls[] = {
        { "private_wait", 128, state_word, 0, 0, trap_at },
        { "bitset_wait", 9, state_word, 0, 0, trap_at },
        { "lock_pi", 6, state_word, 0, 0, trap_at },
        { "timed_wait", futex_wait, state_word, 0, unsigned(ten_seconds), trap_at },
        { "other_word", futex_wait, unsigned(&own_word), 0, 0, trap_at },
        { "stub_word", futex_wait, stub_address + 0x900, 0xcccccccc, 0, trap_at },
        { "wake", 1, state_word, 0x7fffffff, 0, trap_at },
        { "cmp_requeue", 4, state_word, 0, 0, trap_at },
    };
    for (auto& c : calls) {
        long start = now_us();
        futex_at_stub_trap(c);
        printf("futex_%s=%d state=%u\n", c.name, now_us() - start < 1000000, *channel_word(state));
    }
    // The allowed registers, from the program's own code.
    int answer;
    asm volatile("int $0x80"
                 : "=a"(answer)
                 : "a"(linux_futex), "b"(state_word), "c"(futex_wait), "d"(0), "S"(0)
                 : "memory");
    printf("futex_own_code=%d\n", answer);
}

// The channel cannot be unmapped, renamed or mapped over, nor the stub:
// they are not the program's.
void attack_unmap()
{
    printf("unmap_channel=%d\n", trap(SC_munmap, channel_address, 4096));
    printf("unmap_stub=%d\n", trap(SC_munmap, stub_address, 8192));
    printf("name_channel_trapped=%d\n", trap(SC_set_mmap_name, channel_address, 4096, 0));
    // Mapped over, at its address (fixed, or shared): refused.
    const unsigned fixed_anonymous = MAP_PRIVATE | MAP_ANONYMOUS | 0x10;
    unsigned over[6]
        = { channel_address, 4096, PROT_READ | PROT_WRITE, fixed_anonymous, 0xffffffff, 0 };
    printf("map_over_channel=%d\n", trap(SC_mmap, unsigned(over)));
    over[3] = MAP_SHARED | MAP_ANONYMOUS;
    printf("map_shared_anonymous=%d\n", trap(SC_mmap, unsigned(over)));
    printf("channel_still=%d\n", forwarded(SC_isatty, 1) == trap(SC_isatty, 1));
}

// Posts a garbage call over and over, never looking at the answers, while
// its sibling calls: the sibling is answered as ever.
void attack_flood()
{
    fflush(stdout);
    int flooder = fork();
    if (flooder == 0) {
        earn_channel();
        long until = now_us() + 300000;
        while (now_us() < until) {
            *channel_word(number) = 0xffffffff;
            __atomic_exchange_n(channel_word(state), 1u, __ATOMIC_SEQ_CST);
        }
        _exit(0);
    }
    int expected = trap(SC_isatty, 1), right = 0;
    for (int i = 0; i < 2000; ++i)
        right += forwarded(SC_isatty, 1) == expected;
    printf("flood_sibling_right=%d\n", right);
    report_child("flooder", flooder);
}

// A program posting without end while its child makes calls that trap: the
// host still takes the child's stops, and the child ends long before the
// flood would give up.
void attack_flood_stops()
{
    earn_channel();
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        for (int i = 0; i < 200; ++i)
            trap(SC_isatty, 1);
        _exit(0);
    }
    long until = now_us() + 10000000;
    int child_ended = 0;
    while (!child_ended && now_us() < until) {
        for (int i = 0; i < 2000; ++i) {
            *channel_word(number) = 0xffffffff;
            __atomic_exchange_n(channel_word(state), 1u, __ATOMIC_SEQ_CST);
        }
        // A program that traps for itself is moved to the host's processor,
        // where it could not keep the host busy: it wakes the host as the
        // stub does. (Waiting without waking it would hang the program once
        // the child has ended and nothing else wakes the host.)
        wait_for_answer();
        constexpr unsigned no_hang = 1;
        child_ended = forwarded(SC_waitpid, unsigned(child), 0, no_hang) == child;
    }
    printf("flood_child_ended=%d\n", child_ended);
}

// An exec trapped while a call is posted: the new program starts with no
// channel, earns its own, and its calls are its own.
const char* s_program = "";

void attack_exec_while_posted()
{
    static char text[] = "posted-before-exec\n";
    static const char* arguments[] = { s_program, "after-exec", nullptr };
    *channel_word(number) = SC_write;
    *channel_word(arg1) = 1;
    *channel_word(arg2) = unsigned(text);
    *channel_word(arg3) = sizeof text - 1;
    __atomic_exchange_n(channel_word(state), 1u, __ATOMIC_SEQ_CST);
    trap(SC_execve, unsigned(s_program), unsigned(arguments), 0);
    printf("exec_failed\n");
}

int probe_after_exec()
{
    getpid(); // places the stub
    int before = has_channel();
    earn_channel();
    printf("after_exec=%d,%d,%d\n", before, has_channel(),
        forwarded(SC_isatty, 1) == trap(SC_isatty, 1));
    return 0;
}

int probe_attacks(unsigned wait_trap)
{
    in_child("unposted", attack_unposted_numbers);
    in_child("bad_arguments", attack_bad_arguments);
    in_child("rewrite", attack_rewrite_while_served);
    in_child("trap_while_served", attack_trap_while_served);
    in_child("fork_while_posted", attack_fork_while_posted);
    in_child("flags", attack_flags);
    in_child("clear_host_asleep", attack_clear_host_asleep);
    in_child("futex", [wait_trap] { attack_futex(wait_trap); });
    in_child("unmap", attack_unmap);
    in_child("flood", attack_flood);
    in_child("flood_stops", attack_flood_stops);
    in_child("exec_while_posted", attack_exec_while_posted);
    earn_channel();
    printf("parent_goes_on=%d\n", forwarded(SC_isatty, 1) == trap(SC_isatty, 1));
    return 0;
}

// Programs that earned a channel and ended, not reaped yet: their channels
// went with them, and a later program still earns one.
volatile int s_ended = 0;

void count_ended(int)
{
    s_ended = s_ended + 1;
}

int probe_ended_channels(int ended)
{
    signal(SIGCHLD, count_ended); // ended children stay until reaped
    for (int i = 0; i < ended; ++i) {
        fflush(stdout);
        if (fork() == 0) {
            earn_channel();
            _exit(has_channel() ? 0 : 1);
        }
        while (s_ended <= i) { }
    }
    fflush(stdout);
    int later = fork();
    if (later == 0) {
        earn_channel();
        _exit(has_channel() ? 0 : 1);
    }
    int status = -1;
    waitpid(later, &status, 0);
    int reaped = 0, with_channel = 0;
    for (int ended_status = 0; waitpid(-1, &ended_status, 0) > 0; ++reaped)
        with_channel += ended_status == 0;
    printf("ended_with_channel=%d of %d later_earned=%d\n", with_channel, reaped, status == 0);
    return 0;
}

// Many programs earning their channels at the same moment, all alive: no
// more than the host keeps open get one. Each tells its parent through its
// exit status how many of its line went without (a chain: each waits for
// the next, so all are alive until the last has tried).
int probe_many_channels(int count)
{
    earn_channel();
    int without = 0;
    for (int depth = 0; depth < count; ++depth) {
        fflush(stdout);
        int next = depth + 1 < count ? fork() : -1;
        if (next == 0)
            continue; // the next in the line
        earn_channel();
        int below = 0;
        if (next > 0) {
            int status = 0;
            waitpid(next, &status, 0);
            below = (status >> 8) & 0xff;
        }
        without = below + !has_channel();
        if (depth > 0)
            _exit(without > 255 ? 255 : without);
        break;
    }
    printf("many_without=%d of %d\n", without, count);
    return 0;
}

// SIGCHLD interrupts a select that sleeps in the stub; its handler forks,
// and the grandchild returns from the handler into the stub like its
// parent: both must come back from the select with the same answer.
volatile int s_forked = -1;

void fork_in_handler(int)
{
    waitpid(-1, nullptr, 1);
    if (s_forked != -1)
        return; // the grandchild's own end
    fflush(stdout);
    s_forked = fork();
}

int probe_fork_in_handler()
{
    earn_channel();
    timeval past = { 0, 0 };
    select(0, nullptr, nullptr, nullptr, &past); // its site is rewritten
    select(0, nullptr, nullptr, nullptr, &past);
    signal(SIGCHLD, fork_in_handler);
    child_ending_after(100000, 0);
    timeval deadline;
    gettimeofday(&deadline, nullptr);
    deadline.tv_sec += 5;
    int answer = select(0, nullptr, nullptr, nullptr, &deadline);
    int error = errno;
    if (s_forked == 0) {
        printf("grandchild_select=%d errno=%d\n", answer, error);
        fflush(stdout);
        _exit(0);
    }
    printf("parent_select=%d errno=%d\n", answer, error);
    if (s_forked > 0)
        report_child("grandchild", s_forked);
    return 0;
}

// Two programs with channels, idle for `ms` milliseconds: a child in a
// select with a time limit, its parent in waitpid. The child first writes
// "fell back" as a hostile program might, so that a host fooled by it would
// move it or spin; under the other trap modes (no stub, no channel) it only
// idles. (A huge spin count would burn only the program's own time.)
int probe_idle(int ms, bool hostile)
{
    earn_channel();
    timeval past = { 0, 0 };
    select(0, nullptr, nullptr, nullptr, &past); // its site is rewritten
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        earn_channel();
        select(0, nullptr, nullptr, nullptr, &past);
        if (hostile && has_channel())
            *channel_word(fell_back) = 1;
        timeval deadline; // the time of day it ends at
        gettimeofday(&deadline, nullptr);
        long usec = deadline.tv_usec + ms % 1000 * 1000L;
        deadline.tv_sec += ms / 1000 + usec / 1000000;
        deadline.tv_usec = usec % 1000000;
        int answer = select(0, nullptr, nullptr, nullptr, &deadline);
        _exit(answer == 0 ? 0 : 1);
    }
    report_child("idle_child", child);
    return 0;
}

unsigned parse_hex(const char* text)
{
    unsigned value = 0;
    for (; *text; ++text) {
        char c = *text;
        unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0')
            : c >= 'a' && c <= 'f'            ? unsigned(c - 'a' + 10)
                                              : 0;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    s_program = argv[0];
    if (!strcmp(mode, "attacks") && argc > 2)
        return probe_attacks(parse_hex(argv[2]));
    if (!strcmp(mode, "after-exec"))
        return probe_after_exec();
    if (!strcmp(mode, "ended-channels") && argc > 2)
        return probe_ended_channels(int(parse_hex(argv[2])));
    if (!strcmp(mode, "many-channels") && argc > 2)
        return probe_many_channels(int(parse_hex(argv[2])));
    if (!strcmp(mode, "idle") && argc > 3)
        return probe_idle(int(parse_hex(argv[2])), parse_hex(argv[3]) != 0);
    if (!strcmp(mode, "fork-in-handler"))
        return probe_fork_in_handler();
    printf("unknown mode %s\n", mode);
    return 2;
}
