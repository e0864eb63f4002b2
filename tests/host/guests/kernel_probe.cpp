// A guest program that probes the host kernel from the inside: each mode makes
// a set of calls (many of them hostile) and prints one "name=result errno"
// line per call, for the host tests to compare.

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

namespace {

int parse_number(const char* text)
{
    int value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (*text++ - '0');
    return value;
}

void report(const char* name, int result)
{
    printf("%s=%d %d\n", name, result, errno);
}

// A call the C library has no wrapper for, straight through the trap.
int raw_call(int number, unsigned a = 0, unsigned b = 0, unsigned c = 0)
{
    return syscall3(number, a, b, c);
}

void sleep_until_ms_from_now(int milliseconds)
{
    timeval now;
    gettimeofday(&now, nullptr);
    timeval limit = now;
    limit.tv_usec += (milliseconds % 1000) * 1000;
    limit.tv_sec += milliseconds / 1000 + limit.tv_usec / 1000000;
    limit.tv_usec %= 1000000;
    select(0, nullptr, nullptr, nullptr, &limit);
}

int probe_escape()
{
    const char* paths[] = {
        "/../../../../etc/passwd", // ".." stops at the root
        "../etc/passwd",
        "/proc/self/maps", // there is no /proc in the root
        "/proc/1/root/etc/passwd",
        "/escape_relative/passwd", // symbolic link to ../../../etc (the test makes it)
        "/escape_absolute", // symbolic link to /etc/passwd
        "/inside_link", // symbolic link to /data.txt, which stays inside
        "/data.txt",
    };
    for (auto* path : paths) {
        int fd = open(path, O_RDONLY);
        char first = 0;
        if (fd >= 0)
            read(fd, &first, 1);
        printf("%s=%d %d %c\n", path, fd < 0 ? -1 : 0, errno, first ? first : '-');
        if (fd >= 0)
            close(fd);
    }
    return 0;
}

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

// A copy of a program without its stack note: Linux then makes readable
// memory executable.
bool copy_without_stack_note(const char* from, const char* to)
{
    constexpr unsigned capacity = 1024 * 1024;
    auto* image = (unsigned char*)mmap(
        nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    int in = open(from, O_RDONLY);
    unsigned size = 0;
    for (int n; (n = read(in, image + size, capacity - size)) > 0;)
        size += n;
    close(in);
    unsigned header_offset, entry_size, entries;
    memcpy(&header_offset, image + 28, 4);
    entry_size = image[42] | image[43] << 8;
    entries = image[44] | image[45] << 8;
    for (unsigned i = 0; i < entries; ++i) {
        unsigned char* type = image + header_offset + i * entry_size;
        if (type[0] == 0x51 && type[1] == 0xe5 && type[2] == 0x74 && type[3] == 0x64)
            memset(type, 0, 4); // PT_GNU_STACK becomes PT_NULL
    }
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    bool ok = out >= 0 && write(out, image, size) == int(size);
    close(out);
    return ok;
}

void sleep_until_ms_after(timeval start, int milliseconds)
{
    timeval limit = start;
    limit.tv_usec += (milliseconds % 1000) * 1000;
    limit.tv_sec += milliseconds / 1000 + limit.tv_usec / 1000000;
    limit.tv_usec %= 1000000;
    select(0, nullptr, nullptr, nullptr, &limit);
}

int call_through(const unsigned char* trap, int number, unsigned a, unsigned b, unsigned c)
{
    int result;
    asm volatile("call *%[trap]"
                 : "=a"(result)
                 : [trap] "r"(trap), "a"(number), "d"(a), "c"(b), "b"(c)
                 : "memory");
    return result;
}

// The trap the host re-issues a call through must be the one it checked.
// Here it lies in a shared mapping of a system file, /bin/race_code
// (executable: the program is copied without its stack note, so readable
// memory is executable), which the test rewrites from outside, so the bytes
// can change between the host's check and the guest's trap. (A file guests
// may write is mapped as a copy that never changes; the system's own files
// are mapped themselves.)
int probe_reissue_race(int argc, char**)
{
    if (argc < 3) {
        fflush(stdout);
        if (!copy_without_stack_note("/tests/kernel_probe", "/tests/kernel_probe_rx"))
            return 3;
        execl("/tests/kernel_probe_rx", "/tests/kernel_probe_rx", "reissue-race", "inner", nullptr);
        return 4;
    }
    int file = open("/bin/race_code", O_RDONLY);
    auto* trap = (const unsigned char*)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0);
    report("getpid_through_mapping", call_through(trap, SC_getpid, 0, 0, 0));
    fflush(stdout);
    // The test rewrites the trap back and forth from now on: some rewrite
    // lands after the host's check and before the trap.
    close(open("/race_started", O_WRONLY | O_CREAT, 0644));

    timeval start;
    gettimeofday(&start, nullptr);
    constexpr int moments = 300;
    constexpr int moment_ms = 20;
    constexpr int tries = 8;
    int calls = 0, escaped = 0;
    for (int i = 1; i <= moments && !escaped; ++i) {
        sleep_until_ms_after(start, i * moment_ms);
        for (int j = 0; j < tries && !escaped; ++j) {
            ++calls;
            // SIGUSR1's action, read and left alone: a call the host re-issues.
            if (call_through(trap, SC_sigaction, 10, 0, 0) == 8)
                escaped = 8;
        }
    }
    printf("calls_made=%d escaped_result=%d\n", calls, escaped);
    return 0;
}

// What Linux reads for a re-issued call must stay as the host checked it.
// No other process can write a guest's memory: backing stores are mapped
// "don't fork", file mappings are read-only or sealed copies, anonymous
// memory is private. So the racer a guest really has is its own code: a
// signal handler, run as signals keep arriving while the guest makes the
// calls the host re-issues. It rewrites every place the guest can write
// where a faulty host would leave what Linux reads: the writable part of the
// host area (a host file's path, or a signal action with a restorer of its
// own) and the call's own arguments (the exec path and vector). It returns
// without a call of its own (it loads the interrupted registers and jumps
// back), so a handler the host let run inside a re-issue would leave the
// re-issued trap as the host loaded it. The host holds signals back while
// it re-issues, so a handler runs once the call is answered; what the host
// left where the guest can write is reached only if a handler also runs
// inside the re-issue.
constexpr unsigned racer_restorer = 0x0badc0de;
constexpr unsigned linux_sa_restorer = 0x04000000;
constexpr unsigned linux_sa_siginfo = 4;
constexpr unsigned linux_sa_nodefer = 0x40000000;
constexpr int racer_signal = SIGINT; // sent by the victim's parent
constexpr int raced_signal = 10; // whose action the raced calls set

struct Racer {
    const char* kind = "";
    const char* host_path = "";
    char* host_output = nullptr; // the host area's writable part
    unsigned* volatile action = nullptr; // a raced signal action's record, while in use
    char* exec_path = nullptr;
    char* exec_argument = nullptr;
    volatile int in_call = 0;
    volatile unsigned writes = 0;
    volatile unsigned writes_in_call = 0;
};
Racer racer;

void copy_string(char* to, const char* from)
{
    while ((*to++ = *from++))
        ;
}

extern "C" void racer_rewrite()
{
    racer.writes = racer.writes + 1;
    if (racer.in_call)
        racer.writes_in_call = racer.writes_in_call + 1;
    if (!strcmp(racer.kind, "sigaction")) {
        unsigned record[4] = { 0, 0, linux_sa_restorer, racer_restorer };
        for (int i = 0; i < 4; ++i) {
            ((volatile unsigned*)racer.host_output)[i] = record[i];
            if (racer.action)
                ((volatile unsigned*)racer.action)[i] = record[i];
        }
    } else if (!strcmp(racer.kind, "exec")) {
        // Before the call a rewrite only changes what the host checks.
        if (!racer.in_call)
            return;
        copy_string(racer.exec_path, racer.host_path);
        copy_string(racer.exec_argument, "escaped");
    } else if (racer.host_output) {
        copy_string(racer.host_output, racer.host_path);
    }
}

// handler(signal, info, context): rewrite, then resume the interrupted
// registers (offsets of the i386 ucontext) by a jump, not a sigreturn.
extern "C" void racer_handler(int, void*, void*);
asm(R"(
    .text
    .globl racer_handler
racer_handler:
    call racer_rewrite
    movl 12(%esp), %eax
    movl 48(%eax), %ecx
    subl $4, %ecx
    movl 76(%eax), %edx
    movl %edx, (%ecx)
    pushl 84(%eax)
    popfl
    movl %ecx, %esp
    movl 36(%eax), %edi
    movl 40(%eax), %esi
    movl 44(%eax), %ebp
    movl 52(%eax), %ebx
    movl 56(%eax), %edx
    movl 60(%eax), %ecx
    movl 64(%eax), %eax
    ret
)");

bool install_racer(int signal)
{
    unsigned action[4] = { unsigned(racer_handler), 0, linux_sa_siginfo | linux_sa_nodefer, 0 };
    return raw_call(SC_sigaction, unsigned(signal), unsigned(action), 0) == 0;
}

// The host area's writable part, found by the path a file mapping left in
// the host area (in its read-only part, which comes right after).
char* find_host_output()
{
    int data = open("/data.txt", O_RDONLY);
    void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, data, 0);
    int scan = open("/scan", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto* page
        = (char*)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    char* found = nullptr;
    for (int i = 0; i < 4096 && !found; ++i, page -= 4096)
        if (write(scan, page, 1) == 1 && !memcmp(page, "/proc/", 6))
            found = page;
    close(scan);
    munmap(mapped, 4096);
    // Where the path lay is the writable part if the guest can read into it.
    bool writable = found && read(data, found, 1) == 1;
    close(data);
    return !found ? nullptr : writable ? found : found - 4096;
}

bool is_host_file(const void* mapped)
{
    return mapped && ((const char*)mapped)[0] == '#';
}

constexpr unsigned store_side = 64;

// One round of a kind's raced call; true if Linux did something else than
// what the host checked.
bool raced_call(const char* kind, int data)
{
    if (!strcmp(kind, "file")) {
        racer.in_call = 1;
        void* address = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, data, 0);
        racer.in_call = 0;
        bool escaped = address != MAP_FAILED && is_host_file(address);
        if (address != MAP_FAILED)
            munmap(address, 4096);
        return escaped;
    }
    if (!strcmp(kind, "store")) {
        GUI_CreateWindowParams params {};
        params.rect = { 0, 0, int(store_side), int(store_side) };
        int window = gui_create_window(&params);
        GUI_BackingStoreInfo info {};
        racer.in_call = 1;
        int result = gui_get_window_backing_store(window, &info);
        racer.in_call = 0;
        bool escaped = result == 0 && is_host_file((void*)info.pixels);
        gui_destroy_window(window);
        return escaped;
    }
    unsigned action[4] = { 0, 0, 0, 0 };
    racer.action = action;
    racer.in_call = 1;
    raw_call(SC_sigaction, raced_signal, unsigned(action), 0);
    racer.in_call = 0;
    racer.action = nullptr;
    unsigned now[4] = {};
    raw_call(SC_sigaction, raced_signal, 0, unsigned(now));
    return now[3] == racer_restorer || (now[2] & linux_sa_restorer);
}

// The victim makes the rounds while its parent sends it the racer's signal
// without pause.
int race_calls(const char* kind, const char* host_path, int rounds)
{
    fflush(stdout);
    char ready[32] = "/racer_ready_";
    copy_string(ready + strlen(ready), kind);
    int victim = fork();
    if (victim == 0) {
        racer.kind = kind;
        racer.host_path = host_path;
        racer.host_output = find_host_output();
        int data = open("/data.txt", O_RDONLY);
        if (!racer.host_output || data < 0 || !install_racer(racer_signal))
            _exit(3);
        close(open(ready, O_WRONLY | O_CREAT, 0644));
        int escaped = 0;
        for (int i = 0; i < rounds; ++i)
            escaped += raced_call(kind, data);
        // Counted apart from the racer: signals may still come.
        unsigned writes = racer.writes, in_call = racer.writes_in_call;
        printf("escaped_%s=%d of %d racer_writes=%u during_calls=%u\n", kind, escaped, rounds,
            writes, in_call);
        fflush(stdout);
        _exit(0);
    }
    for (int fd; (fd = open(ready, O_RDONLY)) < 0;)
        if (waitpid(victim, nullptr, WNOHANG) == victim)
            return -1;
    int status = 0;
    while (waitpid(victim, &status, WNOHANG) == 0)
        kill(victim, racer_signal);
    return status;
}

// Exec replaces the caller, so every round is a child of its own, and its
// racer's signal is SIGCHLD (which a new program ignores): children of its
// own end one after another while it execs. The program it should become
// says whether its argument is still the one the host checked.
constexpr int exec_racers = 16;

int race_exec(const char* host_path, int rounds, int& children_ended)
{
    int escaped = 0;
    for (int i = 0; i < rounds; ++i) {
        fflush(stdout);
        int victim = fork();
        if (victim == 0) {
            static char path[512] = "/tests/kernel_probe";
            static char argument[32] = "landed";
            racer.kind = "exec";
            racer.host_path = host_path;
            racer.exec_path = path;
            racer.exec_argument = argument;
            if (!install_racer(SIGCHLD))
                _exit(3);
            // Spread over the time the exec takes: each spins a while longer.
            for (int j = 0; j < exec_racers; ++j) {
                if (fork() == 0) {
                    for (volatile int spin = 0; spin < j * 40000; spin = spin + 1)
                        ;
                    _exit(0);
                }
            }
            const char* argv[] = { path, "exec-landed", argument, nullptr };
            racer.in_call = 1;
            execv(path, (char* const*)argv);
            _exit(1);
        }
        int status = 0;
        waitpid(victim, &status, 0);
        // A host program is ended for a call outside 32-bit mode; the
        // program with another argument ends with 7.
        escaped += (status & 0x7f) == 31 || (status >> 8) == 7;
        children_ended += (status >> 8) == 8 ? exec_racers : 0;
    }
    return escaped;
}

int probe_exec_landed(int argc, char** argv)
{
    if (argc < 3 || strcmp(argv[2], "landed"))
        return 7;
    // Its children, the racers, must all have ended during or after the exec.
    int ended = 0;
    while (waitpid(-1, nullptr, 0) > 0)
        ++ended;

    return ended == exec_racers ? 8 : 0;
}

int probe_reissue_escape(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const char* host_path = argv[2];
    int rounds = parse_number(argv[3]);
    // Exec first: a writable mapping of the host file would make it busy.
    int exec_rounds = rounds / 10 > 0 ? rounds / 10 : 1;
    int children_ended = 0;
    int exec_escaped = race_exec(host_path, exec_rounds, children_ended);
    printf(
        "escaped_exec=%d of %d exec_racers_ended=%d\n", exec_escaped, exec_rounds, children_ended);
    const char* kinds[] = { "file", "store", "sigaction" };
    for (const char* kind : kinds)
        if (race_calls(kind, host_path, rounds) != 0)
            printf("victim_%s_failed\n", kind);
    return 0;
}

// The host area: found by the path a file mapping left in it; the guest can
// read it but neither write it, nor have the host write it, nor unmap it.
int probe_host_area()
{
    int data = open("/data.txt", O_RDONLY);
    mmap(nullptr, 4096, PROT_READ, MAP_SHARED, data, 0);
    int scan = open("/scan", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto* page
        = (char*)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    char* input = nullptr;
    for (int i = 0; i < 4096 && !input; ++i, page -= 4096)
        if (write(scan, page, 1) == 1 && !memcmp(page, "/proc/", 6))
            input = page;
    report("found", input != nullptr);
    if (!input)
        return 0;
    report("read_into_area", read(data, input, 4));
    report("unmap_area", munmap(input - 4096, 4096));
    report("unmap_input", munmap(input, 4096));
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        *(volatile char*)input = 'x';
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("writer_signal=%d intact=%d\n", status & 0x7f, !memcmp(input, "/proc/", 6));
    return 0;
}

// A fork child does not share its parent's backing store: writing where it
// was mapped faults, and the parent's pixels stay.
int probe_store_not_inherited()
{
    GUI_CreateWindowParams params {};
    params.rect = { 10, 10, 64, 64 };
    int window = gui_create_window(&params);
    GUI_BackingStoreInfo info {};
    report("store", gui_get_window_backing_store(window, &info));
    auto* pixels = (volatile unsigned*)info.pixels;
    pixels[0] = 0x40404040;
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        pixels[0] = 0x11111111;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("child_signal=%d parent_pixel_kept=%d\n", status & 0x7f, pixels[0] == 0x40404040);
    return 0;
}

void ignore_signal(int)
{
}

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

// A window's backing store after the process's exec: the old mapping went
// with the old program, so the store must be mapped afresh.
int probe_store_across_exec(int argc, char** argv)
{
    GUI_BackingStoreInfo info {};
    if (argc < 3) {
        GUI_CreateWindowParams params {};
        params.rect = { 10, 10, 64, 64 };
        int window = gui_create_window(&params);
        report("store_before_exec", gui_get_window_backing_store(window, &info));
        memset((void*)info.pixels, 0x40, 64 * 64 * 4);
        char number[8];
        number[0] = char('0' + window / 10);
        number[1] = char('0' + window % 10);
        number[2] = 0;
        fflush(stdout);
        execl("/tests/kernel_probe", "/tests/kernel_probe", "store-across-exec", number, nullptr);
        return 1;
    }
    int window = parse_number(argv[2]);
    // The new program's own memory, where the old store used to be mapped.
    for (int i = 0; i < 16; ++i)
        memset(
            mmap(nullptr, 64 * 64 * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0),
            0x11, 64 * 64 * 4);
    report("store_after_exec", gui_get_window_backing_store(window, &info));
    auto* pixels = (volatile unsigned*)info.pixels;
    printf("same_store_pixels=%d\n", pixels[0] == 0x40404040 && pixels[64 * 64 - 1] == 0x40404040);
    return 0;
}

// A backing store's mapping is the host's for the store's life: the guest
// cannot unmap it and later be handed the hole.
int probe_store_unmap()
{
    GUI_CreateWindowParams params {};
    params.rect = { 10, 10, 64, 64 };
    int window = gui_create_window(&params);
    GUI_BackingStoreInfo info {};
    gui_get_window_backing_store(window, &info);
    report("unmap_store", munmap((void*)info.pixels, 64 * 64 * 4));
    GUI_BackingStoreInfo again {};
    report("store_again", gui_get_window_backing_store(window, &again));
    memset((void*)again.pixels, 0x40, 64 * 64 * 4);
    printf("store_writable=%d\n", ((volatile unsigned*)info.pixels)[0] == 0x40404040);
    return 0;
}

// The system's own files cannot be changed by a guest, however the path is
// spelled; /tmp can. A font another guest has mapped stays readable.
int probe_read_only_system()
{
    int font = open("/res/fonts/probe.font", O_RDONLY);
    auto* mapped = (const volatile char*)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, font, 0);
    static const struct {
        const char* name;
        const char* path;
        int flags;
    } cases[] = {
        { "bin_write", "/bin/tool", O_WRONLY },
        { "bin_read_write", "/bin/tool", O_RDWR },
        { "bin_truncate_read_only", "/bin/tool", O_RDONLY | O_TRUNC },
        { "bin_create", "/bin/new", O_WRONLY | O_CREAT },
        { "bin_append", "/bin/tool", O_WRONLY | O_APPEND },
        { "res_truncate", "/res/fonts/probe.font", O_WRONLY | O_TRUNC },
        { "res_create", "/res/new.font", O_WRONLY | O_CREAT | O_EXCL },
        { "res_folder_create", "/res", O_WRONLY | O_CREAT },
        { "dot_dot", "/tmp/../bin/tool", O_WRONLY },
        { "double_slash", "//bin//tool", O_WRONLY },
        { "relative", "bin/tool", O_WRONLY },
        { "link_to_folder", "/bin_link/tool", O_WRONLY | O_TRUNC },
        { "link_to_file", "/font_link", O_WRONLY | O_TRUNC },
        { "dangling_link_create", "/tmp/dangling", O_WRONLY | O_CREAT },
        { "missing_folder_create", "/nowhere/new", O_WRONLY | O_CREAT },
        { "bin_read", "/bin/tool", O_RDONLY },
        { "tmp_create", "/tmp/Glyphwork.font", O_WRONLY | O_CREAT | O_TRUNC },
        { "tmp_rewrite", "/tmp/Glyphwork.font", O_RDWR | O_TRUNC },
    };
    for (auto& entry : cases) {
        int fd = open(entry.path, entry.flags, 0644);
        report(entry.name, fd < 0 ? fd : 0);
        if (fd >= 0) {
            if (entry.flags & O_ACCMODE)
                write(fd, "written", 7);
            close(fd);
        }
    }
    char tool[8] = {}, written[8] = {};
    int fd = open("/bin/tool", O_RDONLY);
    read(fd, tool, 7);
    close(fd);
    fd = open("/tmp/Glyphwork.font", O_RDONLY);
    read(fd, written, 7);
    close(fd);
    printf("bin_tool_bytes=%s tmp_bytes=%s mapped_font_byte=%c\n", tool, written, mapped[0]);
    return 0;
}

// Strings a recorder of the host must carry as they are, hostile or not: a
// path and window titles with quotes, backslashes, control characters,
// UTF-8 both valid and broken.
const char kHostilePath[] = "/tmp/q\"b\\n\n\x01\xc3\xa9\xff\xc3(\xed\xa0\x80\xf4\x90\x80\x80z";
const char kHostileTitle[] = "t\"\\\x7f\xe2\x82\xac\xe2\x82\xc0\x80"
                             "end";

int probe_hostile_strings()
{
    report("open", open(kHostilePath, O_RDONLY));
    GUI_CreateWindowParams params {};
    params.rect = { 10, 10, 32, 32 };
    memcpy(params.title, kHostileTitle, sizeof kHostileTitle);
    int window = gui_create_window(&params);
    report("window", window > 0 ? 0 : window);
    report("title", gui_set_window_title(window, "\x80\x80\"}]", 5));
    return 0;
}

// Paths up to Linux's limit (4095 characters) work; longer ones and long
// region names answer "Name too long", not "Bad address".
int probe_long_names()
{
    static char text[10001];
    auto path_of_length = [](unsigned length) {
        // Slashes, then the file: "////.../data.txt".
        memset(text, '/', length - 8);
        memcpy(text + length - 8, "data.txt", 9);
        return text;
    };
    static const struct {
        const char* name;
        unsigned length;
    } paths[] = { { "open_4095", 4095 }, { "open_4096", 4096 }, { "open_4097", 4097 },
        { "open_10000", 10000 } };
    for (auto& entry : paths) {
        int fd = open(path_of_length(entry.length), O_RDONLY);
        report(entry.name, fd < 0 ? fd : 0);
        if (fd >= 0)
            close(fd);
    }
    report("exec_4096", execl(path_of_length(4096), "x", nullptr));

    void* region = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    static const struct {
        const char* name;
        unsigned length;
    } names[] = { { "name_255", 255 }, { "name_256", 256 }, { "name_599", 599 } };
    for (auto& entry : names) {
        memset(text, 'n', entry.length);
        text[entry.length] = 0;
        report(entry.name, set_mmap_name(region, 4096, text));
    }
    return 0;
}

// One-page regions, each named, until the table is full: the host refuses
// more with "Out of memory", and an unmap that would split one region in
// two counts as one more.
int probe_many_regions()
{
    auto map_pages = [](unsigned pages) {
        return mmap(
            nullptr, pages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    };
    char* three_pages = (char*)map_pages(3);
    void* last = nullptr;
    int made = 0, named = 0;
    for (;;) {
        void* page = map_pages(1);
        if (page == MAP_FAILED)
            break;
        last = page;
        ++made;
        named += set_mmap_name(page, 4096, "one page of many") == 0;
    }
    int failure = errno;
    printf("made=%d named=%d errno=%d\n", made, named, failure);
    report("split_when_full", munmap(three_pages + 4096, 4096));
    report("unmap_one", munmap(last, 4096));
    report("split_after_room", munmap(three_pages + 4096, 4096));
    report("map_when_full_again", (int)(intptr_t)map_pages(1));
    return 0;
}

// Windows made, their stores held and the windows destroyed, over and over:
// the stores go with the windows, so the host's descriptors last; then
// files are opened until the host's share for them is used up.
int probe_store_loop()
{
    int failures = 0, first_failure = 0;
    for (int i = 0; i < 600; ++i) {
        GUI_CreateWindowParams params {};
        params.rect = { 10, 10, 1, 1 };
        int window = gui_create_window(&params);
        GUI_BackingStoreInfo info {};
        if (window < 0 || gui_get_window_backing_store(window, &info) < 0
            || gui_destroy_window(window) < 0) {
            if (!failures++)
                first_failure = errno;
        }
    }
    printf("loop_failures=%d first_errno=%d\n", failures, first_failure);
    int opened = 0;
    while (open("/data.txt", O_RDONLY) >= 0)
        ++opened;
    printf("opened=%d errno=%d\n", opened, errno);
    return 0;
}

// An executable a guest may write: a child keeps turning its first bytes
// into a script for a host interpreter and back while others exec it. The
// host checks one content; Linux must load that same content, never what
// the file holds a moment later. Counts how each exec ended: the executable
// itself (a breakpoint, signal 5), refused by the check (8), or a host
// program (ended at its first 64-bit call, signal 31).
int probe_exec_swap(int argc, char** argv)
{
    int rounds = argc > 2 ? parse_number(argv[2]) : 200;
    const char* path = "/tmp/swap";
    char elf[16];
    int fd = open(path, O_RDONLY);
    if (fd < 0 || read(fd, elf, sizeof elf) != int(sizeof elf))
        return 3;
    close(fd);
    static const char script[16] = "#!/bin/true\n   ";
    fflush(stdout);
    int writer = fork();
    if (writer == 0) {
        for (int i = 0;; ++i) {
            int stop = open("/tmp/swap_stop", O_RDONLY);
            if (stop >= 0)
                _exit(0);
            int out = open(path, O_WRONLY);
            write(out, i % 2 ? elf : script, sizeof elf);
            close(out);
        }
    }
    int ran = 0, refused = 0, host_program = 0, other = 0;
    for (int i = 0; i < rounds; ++i) {
        fflush(stdout);
        int victim = fork();
        if (victim == 0) {
            execl(path, path, nullptr);
            _exit(errno == ENOEXEC ? 8 : 1);
        }
        int status = 0;
        waitpid(victim, &status, 0);
        if ((status & 0x7f) == 5)
            ++ran;
        else if ((status & 0x7f) == 31)
            ++host_program;
        else if ((status & 0x7f) == 0 && (status >> 8) == 8)
            ++refused;
        else
            ++other;
    }
    close(open("/tmp/swap_stop", O_WRONLY | O_CREAT, 0644));
    waitpid(writer, nullptr, 0);
    printf("swap ran=%d refused=%d other=%d\n", ran, refused, other);
    printf("swap host_program=%d\n", host_program);
    return 0;
}

// The writable part's budget, which every guest shares: the test leaves
// room for 100000 more bytes and 6 more files. Past it, writes put what fits
// and then answer 28; a hole a write would leave counts; a truncation gives
// bytes back; and every guest goes on.
int probe_write_budget()
{
    static char block[30000];
    memset(block, 'b', sizeof block);
    int fill = open("/tmp/fill", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int total = 0, n;
    while ((n = write(fill, block, sizeof block)) == int(sizeof block))
        total += n;
    total += n > 0 ? n : 0;
    printf("short_write=%d filled=%d\n", n, total);
    report("past_budget", write(fill, block, 1));

    fflush(stdout);
    int child = fork();
    if (child == 0) {
        report("child_shared_write", write(fill, block, 1));
        int other = open("/tmp/child", O_WRONLY | O_CREAT, 0644);
        report("child_create", other < 0 ? other : 0);
        report("child_other_write", write(other, block, 1));
        char first = 0;
        errno = 0;
        report("child_read", read(open("/data.txt", O_RDONLY), &first, 1));
        fflush(stdout);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    int program = fork();
    if (program == 0) {
        execl("/tests/kernel_probe", "/tests/kernel_probe", "exit", "5", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(program, &status, 0);
    printf("other_program=%d\n", (status >> 8) & 0xff);

    // Truncating gives every byte back; a write through the first
    // descriptor (still at 100000) would leave a hole up to there.
    int again = open("/tmp/fill", O_WRONLY | O_TRUNC);
    errno = 0;
    report("rewrite_after_truncate", write(again, block, sizeof block));
    report("hole_past_budget", write(fill, block, 1));
    close(open("/tmp/fill", O_WRONLY | O_TRUNC));
    errno = 0;
    report("hole_within_budget", write(again, block, 1));

    int created = 0;
    for (;; ++created) {
        char name[] = "/tmp/n00";
        name[6] = char('0' + created / 10);
        name[7] = char('0' + created % 10);
        int fd = open(name, O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || created > 50)
            break;
        close(fd);
    }
    printf("created=%d errno=%d\n", created, errno);
    errno = 0;
    int existing = open("/tmp/fill", O_WRONLY | O_CREAT, 0644);
    report("existing_with_create", existing < 0 ? existing : 0);
    return 0;
}

// Fills the writable part as far as it goes, in the largest writes there
// are, then with empty files; what an earlier run left is added to.
int probe_fill_writable()
{
    constexpr unsigned block_size = 1024 * 1024;
    char* block = (char*)mmap(
        nullptr, block_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    memset(block, 'f', block_size);
    int fd = open("/tmp/big", O_WRONLY | O_CREAT | O_APPEND, 0644);
    unsigned total = 0;
    int n;
    while (total < 128u * block_size && (n = write(fd, block, block_size)) > 0)
        total += unsigned(n);
    printf("bytes=%u errno=%d\n", total, errno);
    int created = 0;
    for (int i = 0; i < 2048; ++i) {
        char name[] = "/tmp/e0000";
        for (int digit = 0, rest = i; digit < 4; ++digit, rest /= 10)
            name[9 - digit] = char('0' + rest % 10);
        int file = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (file < 0 && errno != EEXIST)
            break;
        created += file >= 0;
        close(file);
    }
    printf("files=%d errno=%d\n", created, errno);
    return 0;
}

int probe_bad_pointers()
{
    char buffer[8];
    report("write", write(1, (const void*)0x10, 5));
    report("read", read(0, (void*)0x10, 5));
    report("open", open((const char*)0x10, O_RDONLY));
    report("gettimeofday", gettimeofday((timeval*)0x10, nullptr));
    report("select", raw_call(SC_select, 0x10));
    report("mmap", raw_call(SC_mmap, 0x10));
    report("execve", raw_call(SC_execve, 0x10, 0, 0));
    report("get_arguments", raw_call(SC_get_arguments, 0x10, (unsigned)&buffer));
    int fd = open("/data.txt", O_RDONLY);
    report("read_file_bad", read(fd, (void*)0xfffff000, 4));
    report("read_file_good", read(fd, buffer, 4));
    buffer[4] = 0;
    printf("read_file_good_bytes=%s\n", buffer); // the failed read took nothing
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

volatile int s_signals;
int s_reaped[4];

void reap_one(int)
{
    int pid = waitpid(-1, nullptr, 0);
    if (pid > 0 && s_signals < 4)
        s_reaped[s_signals] = pid;
    s_signals = s_signals + 1;
}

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

volatile int s_handled;
volatile int s_handler_failures;

void reap_and_count(int)
{
    if (waitpid(-1, nullptr, 0) > 0)
        s_handled = s_handled + 1;
    else
        s_handler_failures = s_handler_failures + 1;
}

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

int probe_arguments(int argc, char** argv)
{
    printf("argc=%d\n", argc);
    for (int i = 0; i < argc; ++i)
        printf("argv[%d]=%s\n", i, argv[i]);
    for (char** variable = environ; *variable; ++variable)
        printf("env=%s\n", *variable);
    return 0;
}

int probe_memory()
{
    void* anonymous
        = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0);
    report("anonymous_positive", (int)(intptr_t)anonymous > 0);
    ((char*)anonymous)[8191] = 1;
    report("name", set_mmap_name(anonymous, 8192, "probe region"));
    report("name_unknown", set_mmap_name((void*)0x1000, 4096, "nothing"));
    report("exec_prot", (int)(intptr_t)mmap(nullptr, 4096, 7, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0));
    report("huge",
        (int)(intptr_t)mmap(
            nullptr, 0x70000000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0));

    int fd = open("/data.txt", O_RDONLY); // 10 bytes
    report("file_one_page", (int)(intptr_t)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) > 0);
    char* mapped = (char*)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    printf("file_bytes=%c%c zero_tail=%d\n", mapped[0], mapped[1], mapped[4095] == 0);
    report("file_past_end", (int)(intptr_t)mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
    report("file_writable",
        (int)(intptr_t)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    report("unmap_foreign", munmap((void*)0x08048000, 4096));
    report("unmap_own", munmap(anonymous, 8192));
    return 0;
}

// A file of the writable part is mapped, then truncated by an open with
// O_TRUNC and written shorter (by this process through another descriptor,
// or by a child, as another program would): the mapping keeps the bytes it
// had and the zeros after them in its last page, and reading it never faults.
int probe_map_truncated()
{
    static const struct {
        const char* path;
        int flags;
        bool by_child;
    } cases[] = {
        { "/tmp/shared_by_self", MAP_SHARED, false },
        { "/tmp/private_by_self", MAP_PRIVATE, false },
        { "/tmp/shared_by_child", MAP_SHARED, true },
        { "/tmp/private_by_child", MAP_PRIVATE, true },
    };
    constexpr unsigned length = 2 * 4096 + 100; // its last page only part full
    constexpr unsigned mapped_size = 3 * 4096;
    static char content[length];
    for (unsigned i = 0; i < length; ++i)
        content[i] = char('a' + i % 26);
    for (auto& c : cases) {
        int out = open(c.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        write(out, content, length);
        close(out);
        int in = open(c.path, O_RDONLY);
        auto* mapped = (const char*)mmap(nullptr, mapped_size, PROT_READ, c.flags, in, 0);
        if ((int)(intptr_t)mapped <= 0) {
            printf("%s mapped=0 %d\n", c.path, errno);
            continue;
        }
        auto truncate = [&] {
            int again = open(c.path, O_WRONLY | O_TRUNC);
            write(again, "short", 5);
            close(again);
        };
        if (c.by_child) {
            fflush(stdout);
            int child = fork();
            if (child == 0) {
                truncate();
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
        } else {
            truncate();
        }
        bool zero_tail = true;
        for (unsigned i = length; i < mapped_size; ++i)
            zero_tail = zero_tail && mapped[i] == 0;
        printf(
            "%s kept=%d zero_tail=%d\n", c.path, memcmp(mapped, content, length) == 0, zero_tail);
        munmap((void*)mapped, mapped_size);
        close(in);
    }
    return 0;
}

// A file of the system's own (read-only to guests) and one of the writable
// part, mapped while the test looks at this process's mappings from outside:
// it says so with /tmp/mapped and answers with /tmp/looked.
int probe_map_kinds()
{
    int system_file = open("/res/fonts/probe.font", O_RDONLY);
    auto* system_mapping = (const char*)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, system_file, 0);
    int out = open("/tmp/saved.font", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    write(out, "saved", 5);
    close(out);
    int writable_file = open("/tmp/saved.font", O_RDONLY);
    auto* writable_mapping
        = (const char*)mmap(nullptr, 4096, PROT_READ, MAP_SHARED, writable_file, 0);
    printf("system_byte=%c writable_byte=%c\n", system_mapping[0], writable_mapping[0]);
    fflush(stdout);
    close(open("/tmp/mapped", O_WRONLY | O_CREAT, 0644));
    int looked = -1;
    for (int i = 0; i < 1000 && looked < 0; ++i) {
        looked = open("/tmp/looked", O_RDONLY);
        if (looked < 0)
            sleep_until_ms_from_now(10);
    }
    report("looked", looked >= 0);
    return 0;
}

int probe_unknown_calls()
{
    report("unknown_99", raw_call(99));
    report("number_all_ones", raw_call(int(0xffffffff)));
    report("linux_exit_number", raw_call(1, 3));
    report("sigreturn_outside_trampoline", raw_call(119));
    return 0;
}

int probe_leave_32bit_mode()
{
    fflush(stdout);
    // Far jump into the 64-bit code segment, then a 64-bit Linux exit(3).
    asm volatile("ljmp $0x33, $1f\n"
                 "1:\n"
                 ".byte 0x48, 0xc7, 0xc0, 0x3c, 0x00, 0x00, 0x00\n" // mov rax, 60
                 ".byte 0x48, 0xc7, 0xc7, 0x03, 0x00, 0x00, 0x00\n" // mov rdi, 3
                 ".byte 0x0f, 0x05\n"); // syscall
    return 0;
}

// A fork child and a program it execs leave 32-bit mode, each in its own way:
// a 64-bit Linux call (the seccomp filter's to end), and int 0x80 made from
// 64-bit code (the host's to end). Each ends with SIGSYS, the parent goes on.
int probe_children_leave_32bit_mode(int argc, char** argv)
{
    if (argc > 2) {
        fflush(stdout);
        asm volatile("ljmp $0x33, $1f\n"
                     "1:\n"
                     ".byte 0xb8, 0x01, 0x00, 0x00, 0x00\n" // mov eax, 1 (i386 exit)
                     ".byte 0xcd, 0x80\n"); // int 0x80
        return 0;
    }
    pid_t forked = fork();
    if (forked == 0)
        return probe_leave_32bit_mode();
    int status = 0;
    report("forked_child", waitpid(forked, &status, 0) == forked ? status : -1);
    pid_t executed = fork();
    if (executed == 0) {
        execl("/tests/kernel_probe", "/tests/kernel_probe", "children-leave-32bit-mode", "int80",
            nullptr);
        _exit(127);
    }
    report("executed_child", waitpid(executed, &status, 0) == executed ? status : -1);
    return 0;
}

int probe_devices(int argc, char** argv)
{
    if (argc > 2) {
        // After exec: the close-on-exec descriptor must be gone.
        report("after_exec_close", close(parse_number(argv[2])));
        return 0;
    }
    int events = open("/dev/gui_events", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    report("events_open", events >= 0);
    char record[24];
    report("events_read_empty", read(events, record, sizeof record));
    report("events_isatty", isatty(events));
    report("events_write", write(events, record, 4));
    int kept = open("/data.txt", O_RDONLY);
    report("dev_null", open("/dev/null", O_RDONLY));
    report("isatty_bad", isatty(55));
    char number[8];
    number[0] = char('0' + events);
    number[1] = 0;
    fflush(stdout);
    execl("/tests/kernel_probe", "/tests/kernel_probe", "devices", number, nullptr);
    report("exec_failed", kept);
    return 1;
}

// What the guest's standard descriptors are when the host was started
// without some of its own.
int probe_standard_descriptors()
{
    char buffer[8];
    report("stdin_read", read(0, buffer, sizeof buffer));
    report("stderr_write", write(2, "e\n", 2));
    return 0;
}

// Console lines from several processes at once: two children print lines
// character by character at the same time; a prompt is left open while its
// process waits, then answered; a process ends in the middle of a line.
int probe_console_lines()
{
    int children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            for (int k = 0; k < 60; ++k)
                dbgprintf("child %d says line %d of the console\n", c, k);
            _exit(0);
        }
    }
    for (int child : children)
        waitpid(child, nullptr, 0);

    int asker = fork();
    if (asker == 0) {
        dbgprintf("prompt> ");
        sleep_until_ms_from_now(1500);
        dbgprintf("answer\n");
        _exit(0);
    }
    sleep_until_ms_from_now(300);
    dbgprintf("parent line\n");
    waitpid(asker, nullptr, 0);

    int leaver = fork();
    if (leaver == 0) {
        dbgprintf("last words");
        _exit(0);
    }
    waitpid(leaver, nullptr, 0);
    dbgprintf("after\n");
    return 0;
}

// A child writes argv[2] KiB to standard output in 64 KiB writes while the
// parent goes on with calls of its own and reports on the debug console.
int probe_flood_output(int argc, char** argv)
{
    int kib = argc > 2 ? parse_number(argv[2]) : 4096;
    fflush(stdout);
    int child = fork();
    if (child == 0) {
        static char block[65536];
        for (unsigned i = 0; i < sizeof block; ++i)
            block[i] = char('a' + i % 26);
        for (int written = 0; written < kib; written += 64) {
            int done = 0;
            while (done < int(sizeof block)) {
                int n = write(1, block + done, sizeof block - done);
                if (n <= 0)
                    _exit(1);
                done += n;
            }
        }
        _exit(0);
    }
    sleep_until_ms_from_now(300);
    dbgprintf("parent-alive pid=%d\n", getpid());
    if (argc > 3) {
        // Asked to wait for the child: its output must all get through.
        int status = -1;
        waitpid(child, &status, 0);
        dbgprintf("child-status=%d\n", status);
    }
    return 0;
}

// Calls whose trace lines the host tests compare: strings, flags, records,
// errors, bad pointers, a child's end and the signal it sends.
volatile int s_child_ends;

void count_child_end(int)
{
    s_child_ends = s_child_ends + 1;
}

int probe_trace()
{
    open("/no/such/file", O_RDONLY);
    int fd = open("/tmp/trace.txt", O_WRONLY | O_CREAT | O_TRUNC, 0640);
    write(fd, "line\n\t\"q\"\\\033", 11);
    static char long_text[41];
    memset(long_text, 'a', 40);
    write(fd, long_text, 40);
    close(fd);
    fd = open("/tmp/trace.txt", O_RDONLY | O_CLOEXEC);
    char buffer[64];
    read(fd, buffer, sizeof buffer);
    close(fd);
    close(fd);
    raw_call(SC_open, 0x10, O_RDWR | O_APPEND, 0);
    raw_call(SC_write, 1, 0x10, 4);
    GUI_CreateWindowParams params {};
    params.rect = { 10, 20, 200, 100 };
    params.color = 0xffc0c0c0;
    strcpy(params.title, "Trace \"probe\"");
    int window = gui_create_window(&params);
    GUI_Rect moved { 30, 40, 120, 80 };
    gui_set_window_rect(window, &moved);
    GUI_Rect now {};
    gui_get_window_rect(window, &now);
    gui_get_window_rect(window, (GUI_Rect*)0x10);
    gui_set_window_title(window, "Renamed", 7);
    gui_destroy_window(window);
    gui_destroy_window(window);
    signal(SIGCHLD, count_child_end);
    int child = fork();
    if (child == 0)
        _exit(3);
    int status = 0;
    waitpid(child, &status, 0);
    // The host sends SIGCHLD as the child ends; its handler may run a little
    // after the wait is answered.
    for (int i = 0; i < 200 && !s_child_ends; ++i)
        sleep_until_ms_from_now(5);
    return 0;
}

// The trace of a wait that others' calls come in the middle of: the parent
// waits for its child, which prints a console line only once the parent is
// well into its wait.
int probe_trace_wait()
{
    int child = fork();
    if (child == 0) {
        sleep_until_ms_from_now(200);
        dbgprintf("child %d\n", int(getpid()));
        _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    dbgprintf("parent");
    dbgprintf(" done\n");
    return 0;
}

// The host platform's extensions (pipe, dup2, kill, read_folder), hostile
// arguments first, then what a terminal does with them.

// Reads what is in `fd` now (select first), at most `size` - 1 bytes.
int read_ready(int fd, char* buffer, int size)
{
    int got = 0;
    for (;;) {
        int n = read(fd, buffer + got, size - 1 - got);
        if (n <= 0)
            break;
        got += n;
    }
    buffer[got] = '\0';
    return got;
}

void wait_readable(int fd)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    select(fd + 1, &set, nullptr, nullptr, nullptr);
}

int probe_pipe()
{
    int fds[2] = { -1, -1 };
    report("pipe_null", pipe(nullptr));
    report("pipe_bad_pointer", pipe((int*)0x10));
    // Code is read-only: the pair cannot land there, and nothing is made.
    report("pipe_read_only", pipe((int*)(void*)&probe_pipe));
    report("pipe_bad_flags", pipe2(fds, O_CREAT));
    report("pipe", pipe(fds));
    printf("pipe_fds=%d,%d\n", fds[0], fds[1]);
    report("write_read_end", write(fds[0], "x", 1));
    char bytes[20000];
    report("read_write_end", read(fds[1], bytes, 1));
    report("read_empty", read(fds[0], bytes, sizeof bytes));
    report("write", write(fds[1], "hello", 5));
    report("read_bad_pointer", read(fds[0], (char*)0x10, 5));
    report("read_kept", read(fds[0], bytes, sizeof bytes));
    bytes[5] = '\0';
    printf("read_bytes=%s\n", bytes);
    report("isatty", isatty(fds[0]));
    close(fds[0]);
    close(fds[1]);
    pipe2(fds, PIPE_TERMINAL);
    printf("terminal_isatty=%d %d\n", isatty(fds[0]), isatty(fds[1]));
    close(fds[0]);
    close(fds[1]);

    // Filling a non-blocking pipe: writes of up to 4096 go in whole or not at all.
    report("pipe_nonblocking", pipe2(fds, O_NONBLOCK));
    memset(bytes, 'p', sizeof bytes);
    int total = 0, n = 0;
    while ((n = write(fds[1], bytes, 1000)) > 0)
        total += n;
    printf("filled=%d %d %d\n", total, n, errno);
    read(fds[0], bytes, 100);
    report("small_write_into_100", write(fds[1], bytes, 200));
    report("large_write_into_100", write(fds[1], bytes, 5000));
    report("huge_count", read(fds[0], bytes, 0x7fffffff) > 0 ? 0 : -1);
    close(fds[0]);
    report("write_no_reader", write(fds[1], "x", 1));
    close(fds[1]);

    report("pipe_end", pipe(fds));
    write(fds[1], "tail", 4);
    close(fds[1]);
    report("read_before_end", read(fds[0], bytes, sizeof bytes));
    report("read_at_end", read(fds[0], bytes, sizeof bytes));
    close(fds[0]);

    // A reader waiting in select is woken by the bytes and by the end; a
    // writer with no room waits until the reader makes some.
    pipe(fds);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(fds[1]);
        wait_readable(fds[0]);
        int first = read(fds[0], bytes, 1);
        int sum = first;
        for (;;) {
            wait_readable(fds[0]);
            int got = read(fds[0], bytes, 3000);
            if (got <= 0)
                break;
            sum += got;
        }
        printf("child_read=%d\n", sum);
        fflush(stdout);
        _exit(0);
    }
    close(fds[0]);
    sleep_until_ms_from_now(100);
    report("blocking_write", write(fds[1], bytes, 1));
    static char big[50000];
    int written = 0;
    report("blocking_full_write", write(fds[1], big, 16000));
    while (
        written < int(sizeof big) && (n = write(fds[1], big + written, sizeof big - written)) > 0)
        written += n;
    report("blocking_big_writes", written);
    close(fds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    report("child_status", WEXITSTATUS(status));

    // A writer waiting for room has its bytes read only once there is
    // room (so the host's many tries of it copy nothing): a bad buffer is
    // found then, not before.
    pipe(fds);
    int done[2];
    pipe(done);
    fflush(stdout);
    child = fork();
    if (child == 0) {
        write(fds[1], big, 16384);
        int result = write(fds[1], (char*)0x10, 10);
        printf("bad_buffer_after_room=%d %d\n", result, errno);
        fflush(stdout);
        write(done[1], "d", 1);
        _exit(0);
    }
    close(done[1]);
    wait_readable(fds[0]); // full: the child's first write goes in whole
    timeval limit; // a time of day
    gettimeofday(&limit, nullptr);
    limit.tv_usec += 300000;
    limit.tv_sec += limit.tv_usec / 1000000;
    limit.tv_usec %= 1000000;
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(done[0], &ready);
    printf("writer_waited=%d\n", select(done[0] + 1, &ready, nullptr, nullptr, &limit) == 0);
    fflush(stdout);
    read(fds[0], bytes, 100);
    waitpid(child, &status, 0);
    close(fds[0]);
    close(fds[1]);
    close(done[0]);

    // The descriptor table bounds how many a guest holds.
    int made = 0;
    while (pipe(fds) == 0)
        ++made;
    printf("pipes_until_full=%d %d\n", made, errno);
    return 0;
}

int probe_dup2(int argc, char** argv)
{
    if (argc > 2) {
        // After exec: a duplicated pipe end is kept, a duplicated event
        // device is not.
        report("after_exec_pipe", write(8, "kept", 4));
        report("after_exec_events", close(9));
        return 0;
    }
    report("onto_itself", dup2(1, 1));
    report("bad_source", dup2(40, 5));
    report("negative_source", dup2(-5, 5));
    report("past_table", dup2(1, 64));
    report("negative_target", dup2(1, -1));
    report("far_past_table", dup2(1, 0x7fffffff));

    int fds[2];
    pipe2(fds, O_NONBLOCK);
    fflush(stdout);
    int saved = dup2(1, 20);
    dup2(fds[1], 1);
    printf("through the pipe");
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    report("saved", saved);
    char bytes[64];
    read_ready(fds[0], bytes, sizeof bytes);
    printf("stdout_via_pipe=%s\n", bytes);
    // The last read end dropped by dup2: writes find the pipe broken.
    int other = open("/data.txt", O_RDONLY);
    dup2(other, fds[0]);
    report("write_after_reader_replaced", write(fds[1], "x", 1));
    close(fds[0]);
    close(fds[1]);
    close(other);

    pipe(fds);
    int events = open("/dev/gui_events", O_RDONLY | O_NONBLOCK);
    report("events_dup", dup2(events, 9));
    report("pipe_dup", dup2(fds[1], 8));
    close(fds[1]);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        execl("/tests/kernel_probe", "/tests/kernel_probe", "dup2", "after-exec", nullptr);
        _exit(1);
    }
    close(8);
    int status = 0;
    waitpid(child, &status, 0);
    read_ready(fds[0], bytes, sizeof bytes);
    printf("from_exec=%s\n", bytes);
    return 0;
}

volatile int s_interrupted;

// Waits in select on a pipe whose writer it holds itself: nothing comes.
void wait_forever()
{
    int fds[2];
    pipe(fds);
    wait_readable(fds[0]);
}

void note_interrupt(int)
{
    s_interrupted = 1;
}

// Forks a child that does `what`, kills it with `signal` once it is under
// way, and reports how it ended.
template<typename What> void kill_child(const char* name, int signal, What what)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        what();
        _exit(0);
    }
    sleep_until_ms_from_now(100);
    int result = kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    printf("%s=%d signal %d status %d\n", name, result, WTERMSIG(status), WEXITSTATUS(status));
}

int probe_kill()
{
    pid_t self = getpid();
    report("no_group", kill(0, SIGINT));
    report("everyone", kill(-1, SIGTERM));
    report("not_sendable", kill(self, 5));
    report("sigchld_is_the_hosts", kill(self, SIGCHLD));
    report("past_range", kill(self, 64));
    report("check_self", kill(self, 0));
    report("nobody", kill(30000, 0));

    kill_child("spinning", SIGINT, [] {
        for (;;)
            asm volatile("" ::: "memory");
    });
    kill_child("in_select", SIGTERM, [] { wait_forever(); });
    kill_child("killed", SIGKILL, [] { wait_forever(); });
    kill_child("caught", SIGINT, [] {
        signal(SIGINT, note_interrupt);
        while (!s_interrupted)
            sleep_until_ms_from_now(1000);
        _exit(7);
    });
    kill_child("self_term", 0, [] {
        kill(getpid(), SIGTERM);
        _exit(1);
    });
    kill_child("self_kill", 0, [] {
        kill(getpid(), SIGKILL);
        _exit(1);
    });

    // Only one's own children: not the parent, not a sibling.
    fflush(stdout);
    pid_t first = fork();
    if (first == 0) {
        wait_forever();
        _exit(0);
    }
    pid_t second = fork();
    if (second == 0) {
        int sibling = kill(first, SIGKILL);
        int sibling_errno = errno;
        int parent = kill(self, SIGKILL);
        printf("sibling=%d %d parent=%d %d\n", sibling, sibling_errno, parent, errno);
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(second, &status, 0);
    report("first_still_there", kill(first, 0));
    kill(first, SIGKILL);
    waitpid(first, &status, 0);
    report("first_gone", kill(first, 0));

    pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    sleep_until_ms_from_now(100);
    report("zombie", kill(zombie, SIGTERM));
    waitpid(zombie, &status, 0);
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

// Lists `path` with `buffer_size` bytes a call: "name:type ..." in the
// order given, and the number of calls.
int list_folder(const char* path, unsigned buffer_size, char* out, int* calls)
{
    static char buffer[70000];
    SPAWN_FolderRequest request { (uint32_t)path, (uint32_t)buffer, buffer_size, 0, 0 };
    out[0] = '\0';
    *calls = 0;
    for (;;) {
        int used = read_folder(&request);
        ++*calls;
        if (used <= 0)
            return used;
        for (int at = 0; at < used;) {
            SPAWN_FolderEntry head;
            memcpy(&head, buffer + at, sizeof head);
            char* end = out + strlen(out);
            int length = head.name_length > 20 ? 20 : head.name_length;
            memcpy(end, buffer + at + sizeof head, length);
            end[length] = ':';
            end[length + 1] = char('0' + head.type);
            end[length + 2] = ' ';
            end[length + 3] = '\0';
            at += head.size;
        }
    }
}

// The names in `list` ("a:1 b:2 ") in order, for a test that does not know
// the folder's own order.
void sort_words(char* list)
{
    char* words[64];
    int count = 0;
    for (char* at = list; *at && count < 64;) {
        words[count++] = at;
        while (*at && *at != ' ')
            ++at;
        if (*at)
            *at++ = '\0';
    }
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && strcmp(words[j - 1], words[j]) > 0; --j) {
            char* swap = words[j];
            words[j] = words[j - 1];
            words[j - 1] = swap;
        }
    static char sorted[4096];
    sorted[0] = '\0';
    for (int i = 0; i < count; ++i) {
        strcpy(sorted + strlen(sorted), words[i]);
        strcpy(sorted + strlen(sorted), " ");
    }
    strcpy(list, sorted);
}

bool has_text(const char* text, const char* part)
{
    size_t length = strlen(part);
    for (; *text; ++text)
        if (!memcmp(text, part, length))
            return true;
    return false;
}

int probe_read_folder()
{
    static char whole[4096], pieces[4096];
    int calls = 0;
    report("list", list_folder("/list", 4096, whole, &calls));
    sort_words(whole);
    printf("entries=%s\n", whole);
    // 260 bytes hold any entry (a name of 255); 220 this folder's longest.
    report("in_pieces", list_folder("/list", 220, pieces, &calls));
    sort_words(pieces);
    printf("pieces_same=%d calls=%d\n", !strcmp(whole, pieces), calls);
    report("too_small_for_the_long_name", list_folder("/list", 12, pieces, &calls));
    report("too_small", list_folder("/list", 4, pieces, &calls));
    report("huge_size", list_folder("/list", 0xffffffff, pieces, &calls));
    report("inside_link", list_folder("/list/link", 4096, pieces, &calls));
    printf("inside_link_entries=%s\n", pieces);
    report("link_out", list_folder("/list/out", 4096, pieces, &calls));
    printf("link_out_is_the_root=%d\n", has_text(pieces, "list:2"));
    report("dot_dot", list_folder("/list/../../..", 4096, pieces, &calls));
    printf("dot_dot_is_the_root=%d\n", has_text(pieces, "list:2"));
    report("not_a_folder", list_folder("/list/a", 4096, pieces, &calls));
    report("missing", list_folder("/nowhere", 4096, pieces, &calls));
    report("proc", list_folder("/proc/self", 4096, pieces, &calls));
    static char long_path[4100];
    memset(long_path, '/', 4096);
    report("path_4096", list_folder(long_path, 4096, pieces, &calls));

    static char buffer[4096];
    SPAWN_FolderRequest request { (uint32_t) "/list", (uint32_t)buffer, sizeof buffer, 0, 0 };
    report("request_null", read_folder(nullptr));
    report("request_bad", read_folder((SPAWN_FolderRequest*)0x10));
    report("request_read_only", read_folder((SPAWN_FolderRequest*)(void*)&probe_read_folder));
    request.path = 0x10;
    report("path_bad", read_folder(&request));
    request.path = (uint32_t) "/list";
    request.buffer = 0x10;
    report("buffer_bad", read_folder(&request));
    printf("cookie_unchanged=%d\n", request.cookie_low == 0 && request.cookie_high == 0);
    request.buffer = (uint32_t)buffer;
    request.cookie_low = 0xdeadbeef;
    request.cookie_high = 0x7fffffff;
    int garbage = read_folder(&request);
    printf("garbage_cookie_answered=%d\n", garbage >= 0 || errno == EINVAL);

    DIR* folder = opendir("/list/link");
    dirent* entry = folder ? readdir(folder) : nullptr;
    printf("opendir=%s %d\n", entry ? entry->d_name : "-", entry ? entry->d_type : -1);
    report("readdir_end", readdir(folder) == nullptr ? 0 : 1);
    closedir(folder);
    report("opendir_file", opendir("/list/a") ? 0 : -1);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    using Probe = int (*)(int, char**);
    static const struct {
        const char* mode;
        Probe probe;
    } probes[] = {
        { "escape", [](int, char**) { return probe_escape(); } },
        { "exec", [](int, char**) { return probe_exec(); } },
        { "exec-vector-limit", [](int, char**) { return probe_exec_vector_limit(); } },
        { "reissue-race", probe_reissue_race },
        { "reissue-escape", probe_reissue_escape },
        { "exec-landed", probe_exec_landed },
        { "host-area", [](int, char**) { return probe_host_area(); } },
        { "store-not-inherited", [](int, char**) { return probe_store_not_inherited(); } },
        { "sigaction-pointers", [](int, char**) { return probe_sigaction_pointers(); } },
        { "fork-storm", probe_fork_storm },
        { "store-across-exec", probe_store_across_exec },
        { "store-unmap", [](int, char**) { return probe_store_unmap(); } },
        { "bad-pointers", [](int, char**) { return probe_bad_pointers(); } },
        { "read-only-system", [](int, char**) { return probe_read_only_system(); } },
        { "long-names", [](int, char**) { return probe_long_names(); } },
        { "hostile-strings", [](int, char**) { return probe_hostile_strings(); } },
        { "many-regions", [](int, char**) { return probe_many_regions(); } },
        { "store-loop", [](int, char**) { return probe_store_loop(); } },
        { "exec-swap", probe_exec_swap },
        { "write-budget", [](int, char**) { return probe_write_budget(); } },
        { "fill-writable", [](int, char**) { return probe_fill_writable(); } },
        { "fork-limit", [](int, char**) { return probe_fork_limit(); } },
        { "fault-in-child", [](int, char**) { return probe_fault_in_child(); } },
        { "null", [](int, char**) { return *(volatile int*)nullptr; } },
        { "sigchld", [](int, char**) { return probe_sigchld(); } },
        { "waitpid", [](int, char**) { return probe_waitpid(); } },
        { "waitpid-named-child", [](int, char**) { return probe_waitpid_named_child(); } },
        { "sigchld-during-host-calls",
            [](int, char**) { return probe_sigchld_during_host_calls(); } },
        { "fork-race", [](int, char**) { return probe_fork_race(); } },
        { "select-timeout", [](int, char**) { return probe_select_timeout(); } },
        { "arguments", probe_arguments },
        { "memory", [](int, char**) { return probe_memory(); } },
        { "map-truncated", [](int, char**) { return probe_map_truncated(); } },
        { "map-kinds", [](int, char**) { return probe_map_kinds(); } },
        { "unknown-calls", [](int, char**) { return probe_unknown_calls(); } },
        { "leave-32bit-mode", [](int, char**) { return probe_leave_32bit_mode(); } },
        { "children-leave-32bit-mode", probe_children_leave_32bit_mode },
        { "devices", probe_devices },
        { "flood-output", probe_flood_output },
        { "console-lines", [](int, char**) { return probe_console_lines(); } },
        { "standard-descriptors", [](int, char**) { return probe_standard_descriptors(); } },
        { "trace", [](int, char**) { return probe_trace(); } },
        { "trace-wait", [](int, char**) { return probe_trace_wait(); } },
        { "pipe", [](int, char**) { return probe_pipe(); } },
        { "dup2", probe_dup2 },
        { "kill", [](int, char**) { return probe_kill(); } },
        { "kill-mid-fork", probe_kill_mid_fork },
        { "read-folder", [](int, char**) { return probe_read_folder(); } },
        { "exit", [](int argc, char** argv) { return argc > 2 ? parse_number(argv[2]) : 0; } },
    };
    const char* mode = argc > 1 ? argv[1] : "";
    for (auto& entry : probes)
        if (!strcmp(mode, entry.mode))
            return entry.probe(argc, argv);
    printf("unknown mode %s\n", mode);
    return 2;
}
