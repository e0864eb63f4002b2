// Terminal calls: the host platform's pipe, dup2, kill and read_folder.

#include "probe.h"

namespace probe {

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

} // namespace probe
