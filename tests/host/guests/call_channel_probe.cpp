// A guest program that probes call forwarding (--trap=patch) from the
// inside: calls made through sites the host rewrites to post on the call
// channel must answer exactly what their trap answers, wait as they would,
// and let signals and fork children through unharmed. Each mode prints
// "name=value" lines for the host tests to compare.

#include <errno.h>
#include <fcntl.h>
#include <gui.h>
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

// Where the host places the stub's forwarding entries, and the channel.
constexpr unsigned forward_entries = 0x3ff00400;
constexpr unsigned forward_entries_end = 0x3ff00800;
constexpr unsigned channel_number = 0x3ff01004; // the last number posted

// More calls than a program makes before it is given its channel.
constexpr int enough_to_forward = 16;

// Call sites of the system's shape, `mov $n,%eax; int $0x80`, each in one
// place so that the host rewrites it once and the probe can look at it.
__attribute__((noinline)) int isatty_at_site(int fd, const unsigned char** site = nullptr)
{
    int result;
    const unsigned char* at;
    asm volatile("lea 1f, %1\n"
                 "1: mov $38, %%eax\n"
                 "int $0x80"
                 : "=a"(result), "=&S"(at)
                 : "d"(fd)
                 : "memory");
    if (site)
        *site = at;
    return result;
}

__attribute__((noinline)) int read_at_site(int fd, void* buffer, unsigned size)
{
    int result;
    asm volatile("mov $5, %%eax\n"
                 "int $0x80"
                 : "=a"(result)
                 : "d"(fd), "c"(buffer), "b"(size)
                 : "memory");
    return result;
}

// select's one argument is its request: count, three sets, time limit.
struct SelectRequest {
    int count;
    fd_set *read_set, *write_set, *except_set;
    timeval* limit;
};

__attribute__((noinline)) int select_at_site(SelectRequest* request)
{
    int result;
    asm volatile("mov $64, %%eax\n"
                 "int $0x80"
                 : "=a"(result)
                 : "d"(request)
                 : "memory");
    return result;
}

// Where a rewritten site's call lands (0: not rewritten).
unsigned call_target(const unsigned char* site)
{
    if (site[0] != 0xe8)
        return 0;
    unsigned relative = site[1] | site[2] << 8 | site[3] << 16 | unsigned(site[4]) << 24;
    return unsigned(site) + 5 + relative;
}

int forwarded_site()
{
    const unsigned char* site = nullptr;
    for (int i = 0; i < enough_to_forward; ++i)
        isatty_at_site(99, &site);
    unsigned target = call_target(site);
    return target >= forward_entries && target < forward_entries_end;
}

timeval in_ms(int ms)
{
    timeval now;
    gettimeofday(&now, nullptr);
    long us = now.tv_usec + ms * 1000L;
    return { now.tv_sec + us / 1000000, us % 1000000 };
}

long ms_since(const timeval& start)
{
    timeval now;
    gettimeofday(&now, nullptr);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_usec - start.tv_usec) / 1000;
}

// Answers through rewritten sites, against what the trap answers (the same
// program under the other trap modes).
int probe_answers(const char* self)
{
    int forwarded = forwarded_site();
    int bad = isatty_at_site(99);
    // In patch mode calls go through the channel (the stub writes their
    // number there), though one may find the host asleep and trap; elsewhere
    // there is no channel to look at.
    int posted = 0;
    for (int i = 0; forwarded && !posted && i < 100; ++i) {
        *(volatile unsigned*)channel_number = 0;
        isatty_at_site(99);
        posted = *(volatile unsigned*)channel_number == 38;
    }
    printf("forwarded=%d posted=%d isatty_bad=%d isatty_out=%d\n", forwarded, posted, bad,
        isatty_at_site(1));

    // A file read through the channel, in pieces, is the file.
    int file = open(self, O_RDONLY);
    char whole[512], piece[512];
    int total = read(file, whole, sizeof whole);
    close(file);
    file = open(self, O_RDONLY);
    int same = 0, got = 0;
    for (int i = 0; i < enough_to_forward && got < total; ++i) {
        int n = read_at_site(file, piece + got, 32);
        if (n <= 0)
            break;
        got += n;
    }
    same = got == total && memcmp(whole, piece, total) == 0;
    printf("read_same=%d read_bad_fd=%d read_bad_pointer=%d\n", same, read_at_site(77, piece, 4),
        read_at_site(file, (void*)16, 4));
    close(file);

    // select: past limits answer 0 at once, a bad request 14, a bad count 22.
    timeval past { 0, 0 };
    SelectRequest request { 0, nullptr, nullptr, nullptr, &past };
    int zero = 0;
    for (int i = 0; i < enough_to_forward; ++i)
        zero += select_at_site(&request) == 0;
    SelectRequest negative { -1, nullptr, nullptr, nullptr, &past };
    printf("select_past=%d select_fault=%d select_negative=%d\n", zero == enough_to_forward,
        select_at_site((SelectRequest*)16), select_at_site(&negative));
    // A request across a page boundary is read whole; one running into
    // memory that is not there is a bad address.
    char* pages
        = (char*)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto* straddling = (SelectRequest*)(pages + 4096 - 8);
    *straddling = request;
    int across = select_at_site(straddling);
    munmap(pages + 4096, 4096);
    printf("select_across_pages=%d select_into_nothing=%d\n", across, select_at_site(straddling));
    return 0;
}

// Calls that wait: a select until its limit, a waitpid until the child ends.
int probe_waits()
{
    forwarded_site();
    timeval past { 0, 0 };
    SelectRequest warm { 0, nullptr, nullptr, nullptr, &past };
    for (int i = 0; i < enough_to_forward; ++i)
        select_at_site(&warm);

    timeval start;
    gettimeofday(&start, nullptr);
    timeval limit = in_ms(60);
    SelectRequest request { 0, nullptr, nullptr, nullptr, &limit };
    int result = select_at_site(&request);
    long waited = ms_since(start);
    printf("select_result=%d select_waited=%d\n", result, waited >= 50 && waited < 5000);

    fflush(stdout);
    int child = fork();
    if (child == 0) {
        timeval done = in_ms(40);
        SelectRequest sleep { 0, nullptr, nullptr, nullptr, &done };
        select_at_site(&sleep);
        _exit(7);
    }
    int status = 0;
    int reaped = waitpid(child, &status, 0);
    printf("waitpid_child=%d waitpid_status=%d\n", reaped == child, (status >> 8) & 0xff);
    return 0;
}

// SIGCHLD while the parent waits in a forwarded select: the select answers
// 4 "Interrupted", the handler runs once per child, and the calls it makes
// through the same sites (which then trap: the channel is busy) answer
// right.
volatile int s_handled = 0, s_handler_wrong = 0;
int s_out_is_terminal = 0; // what isatty(1) answers here

void on_child(int)
{
    if (isatty_at_site(99) != -9 || isatty_at_site(1) != s_out_is_terminal)
        s_handler_wrong = s_handler_wrong + 1;
    while (waitpid(-1, nullptr, 1) > 0) // WNOHANG
        s_handled = s_handled + 1;
}

int probe_signals()
{
    forwarded_site();
    timeval past { 0, 0 };
    SelectRequest warm { 0, nullptr, nullptr, nullptr, &past };
    for (int i = 0; i < enough_to_forward; ++i)
        select_at_site(&warm);
    s_out_is_terminal = isatty_at_site(1);
    signal(SIGCHLD, on_child);

    // One child, ending once the parent waits in select with a limit far
    // away.
    fflush(stdout);
    if (fork() == 0) {
        timeval done = in_ms(50);
        SelectRequest sleep { 0, nullptr, nullptr, nullptr, &done };
        select_at_site(&sleep);
        _exit(0);
    }
    timeval far = in_ms(10000);
    SelectRequest request { 0, nullptr, nullptr, nullptr, &far };
    timeval start;
    gettimeofday(&start, nullptr);
    int interrupted = select_at_site(&request);
    printf("interrupted=%d soon=%d\n", interrupted, ms_since(start) < 5000);

    // Many children ending while the parent keeps calling through the
    // channel: every answer right, every child reaped by the handler.
    constexpr int children = 12;
    int wrong = 0;
    for (int i = 0; i < children; ++i) {
        fflush(stdout);
        if (fork() == 0) {
            for (int j = 0; j < 50; ++j)
                isatty_at_site(99);
            _exit(0);
        }
        for (int j = 0; j < 200; ++j)
            if (isatty_at_site(99) != -9)
                ++wrong;
    }
    timeval give_up = in_ms(5000);
    while (s_handled < children + 1) {
        timeval now;
        gettimeofday(&now, nullptr);
        if (now.tv_sec > give_up.tv_sec
            || (now.tv_sec == give_up.tv_sec && now.tv_usec > give_up.tv_usec))
            break;
        if (isatty_at_site(99) != -9)
            ++wrong;
    }
    printf("handled=%d wrong=%d handler_wrong=%d\n", s_handled, wrong, s_handler_wrong);
    return 0;
}

// A fork child goes through the rewritten sites its parent left: it traps
// until it has a channel of its own, and neither sees the other's answers.
int probe_fork(const char* self)
{
    int forwarded = forwarded_site();
    int out_is_terminal = isatty_at_site(1);
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        int wrong = 0;
        for (int i = 0; i < 4 * enough_to_forward; ++i)
            if (isatty_at_site(99) != -9 || isatty_at_site(1) != out_is_terminal)
                ++wrong;
        int own = forwarded && *(volatile unsigned*)channel_number == 38;
        printf("child_wrong=%d child_channel=%d\n", wrong, own);
        fflush(stdout);
        execl(self, self, "answers", nullptr);
        _exit(127);
    }
    int wrong = 0;
    for (int i = 0; i < 4 * enough_to_forward; ++i)
        if (isatty_at_site(99) != -9)
            ++wrong;
    int status = 0;
    waitpid(child, &status, 0);
    printf("parent_wrong=%d child_status=%d\n", wrong, (status >> 8) & 0xff);
    return 0;
}

// The window server's and the descriptor table's limits, asked through
// call sites of the system's shape, one per number: under --trap=patch the
// host rewrites them and serves them through the channel (all but the
// backing store, which maps memory and so traps). The answers must be the
// trap's: the limits are the same whichever way a call comes.
template<unsigned Number> struct Site {
    static inline const unsigned char* at = nullptr;
};

template<unsigned Number>
__attribute__((noinline)) int call_at_site(unsigned arg1 = 0, unsigned arg2 = 0, unsigned arg3 = 0)
{
    int result;
    const unsigned char* at;
    asm volatile("lea 1f, %1\n"
                 "1: mov %[number], %%eax\n"
                 "int $0x80"
                 : "=a"(result), "=&S"(at)
                 : [number] "i"(Number), "d"(arg1), "c"(arg2), "b"(arg3)
                 : "memory");
    Site<Number>::at = at;
    return result;
}

template<unsigned Number> bool site_forwards()
{
    unsigned target = call_target(Site<Number>::at);
    return target >= forward_entries && target < forward_entries_end;
}

int create_window(int width = 40, int height = 30)
{
    GUI_CreateWindowParams params;
    memset(&params, 0, sizeof params);
    params.rect = { 10, 10, width, height };
    strcpy(params.title, "limits");
    return call_at_site<SC_gui_create_window>(unsigned(&params));
}

int resize_window(int window, int width)
{
    GUI_Rect rect = { 10, 10, width, 30 };
    return call_at_site<SC_gui_set_window_rect>(unsigned(window), unsigned(&rect));
}

int destroy_window(int window)
{
    return call_at_site<SC_gui_destroy_window>(unsigned(window));
}

int open_file(const char* path)
{
    return call_at_site<SC_open>(unsigned(path), O_RDONLY);
}

// Makes every site trap until the program has its channel (and, in patch
// mode, is rewritten to call its entry); says how many forward.
void warm_sites(const char* self)
{
    GUI_Rect rect = { 0, 0, 1, 1 };
    for (int i = 0; i < enough_to_forward; ++i) {
        create_window(0, 0); // refused: no size
        call_at_site<SC_gui_set_window_rect>(0xffffff, unsigned(&rect));
        destroy_window(0xffffff);
        call_at_site<SC_gui_release_window_backing_store>(0xffffff);
        call_at_site<SC_gui_set_window_title>(0xffffff, unsigned("x"), 1);
        call_at_site<SC_close>(unsigned(open_file(self)));
    }
    int forwarding = site_forwards<SC_gui_create_window>() + site_forwards<SC_gui_set_window_rect>()
        + site_forwards<SC_gui_destroy_window>()
        + site_forwards<SC_gui_release_window_backing_store>()
        + site_forwards<SC_gui_set_window_title>() + site_forwards<SC_open>()
        + site_forwards<SC_close>();
    printf("forwarding_sites=%d of 7\n", forwarding);
}

// Creates windows until one is refused: how many, and the refusal.
int windows_until_refused(int* windows, int room, int* refusal)
{
    int count = 0;
    for (;;) {
        int window = create_window();
        if (window < 0 || count == room) {
            *refusal = window;
            if (window >= 0)
                destroy_window(window);
            return count;
        }
        windows[count++] = window;
    }
}

// A chain of programs after the first, each holding all the windows it
// may: the fifth program finds the server full. Each waits for the next, so
// the windows of all stay while the last one asks.
int window_chain(int link)
{
    int windows[80];
    int refusal = 0;
    int count = windows_until_refused(windows, 80, &refusal);
    printf("chain_%d_windows=%d refused=%d\n", link, count, refusal);
    fflush(stdout);
    if (link == 5)
        return 0;
    int child = fork();
    if (child == 0)
        _exit(window_chain(link + 1));
    int status = 0;
    waitpid(child, &status, 0);
    return (status >> 8) & 0xff;
}

int probe_limits(const char* self)
{
    warm_sites(self);
    // Windows per process.
    int windows[80];
    int refusal = 0;
    int count = windows_until_refused(windows, 80, &refusal);
    printf("windows=%d refused=%d\n", count, refusal);

    // Backing stores per process: each window's store held, its window
    // resized (a new store, the held one kept), then once more.
    GUI_BackingStoreInfo held[80];
    int resized = 0, again = 0, refused_again = 0;
    for (int i = 0; i < count; ++i) {
        gui_get_window_backing_store(windows[i], &held[i]);
        resized += resize_window(windows[i], 50) == 0;
    }
    for (int i = 0; i < count; ++i) {
        int answer = resize_window(windows[i], 60);
        again += answer == 0;
        if (answer < 0)
            refused_again = answer;
    }
    printf("resized=%d again=%d refused=%d\n", resized, again, refused_again);
    // Released, the replaced stores go, and the windows resize again.
    int released = 0, after_release = 0;
    for (int i = 0; i < count; ++i)
        released
            += call_at_site<SC_gui_release_window_backing_store>(unsigned(held[i].backing_store_id))
            == 0;
    for (int i = 0; i < count; ++i)
        after_release += resize_window(windows[i], 70) == 0;
    printf("released=%d after_release=%d\n", released, after_release);

    // Sizes, titles and records out of bounds.
    char title[GUI_WINDOW_TITLE_CAPACITY + 1];
    memset(title, 'x', sizeof title);
    GUI_Rect huge = { 0, 0, 4097, 30 };
    printf("too_wide=%d resize_too_wide=%d title_too_long=%d title_unreadable=%d "
           "rect_unreadable=%d\n",
        create_window(4097, 30),
        call_at_site<SC_gui_set_window_rect>(unsigned(windows[0]), unsigned(&huge)),
        call_at_site<SC_gui_set_window_title>(
            unsigned(windows[0]), unsigned(title), GUI_WINDOW_TITLE_CAPACITY),
        call_at_site<SC_gui_set_window_title>(unsigned(windows[0]), 0xfffff000, 8),
        call_at_site<SC_gui_set_window_rect>(unsigned(windows[0]), 0xfffff000));

    // Destroyed, windows give everything back; they are to be had again.
    int destroyed = 0;
    for (int i = 0; i < count; ++i)
        destroyed += destroy_window(windows[i]) == 0;
    int recount = windows_until_refused(windows, 80, &refusal);
    printf("destroyed=%d again_windows=%d refused=%d\n", destroyed, recount, refusal);

    // Windows in all: this program keeps its own while four more ask.
    fflush(stdout);
    int child = fork();
    if (child == 0)
        _exit(window_chain(2));
    int status = 0;
    waitpid(child, &status, 0);
    return (status >> 8) & 0xff;
}

// With the host's descriptors few (the test sets them), stores and files
// keep to their shares, asked through the channel.
int probe_descriptor_limits(const char* self)
{
    warm_sites(self);
    int failures = 0, first_failure = 0;
    for (int i = 0; i < 600; ++i) {
        int window = create_window(1, 1);
        GUI_BackingStoreInfo info {};
        int answer = window < 0                               ? window
            : gui_get_window_backing_store(window, &info) < 0 ? -errno
                                                              : destroy_window(window);
        if (answer < 0 && !failures++)
            first_failure = answer;
    }
    printf("loop_failures=%d first=%d\n", failures, first_failure);
    int windows[80];
    int refusal = 0;
    int count = windows_until_refused(windows, 80, &refusal);
    printf("windows=%d refused=%d\n", count, refusal);
    for (int i = 0; i < count; ++i)
        destroy_window(windows[i]);
    int opened = 0, answer = 0;
    while ((answer = open_file(self)) >= 0)
        ++opened;
    printf("opened=%d refused=%d\n", opened, answer);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "answers"))
        return probe_answers(argv[0]);
    if (!strcmp(mode, "waits"))
        return probe_waits();
    if (!strcmp(mode, "signals"))
        return probe_signals();
    if (!strcmp(mode, "fork"))
        return probe_fork(argv[0]);
    if (!strcmp(mode, "limits"))
        return probe_limits(argv[0]);
    if (!strcmp(mode, "descriptor-limits"))
        return probe_descriptor_limits(argv[0]);
    printf("unknown mode %s\n", mode);
    return 2;
}
