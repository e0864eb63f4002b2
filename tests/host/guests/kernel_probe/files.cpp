// Files: the read-only system, long and hostile names, the writable part's
// budget, devices, standard descriptors, the console and standard output.

#include "probe.h"

namespace probe {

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

namespace {

// Strings a recorder of the host must carry as they are, hostile or not: a
// path and window titles with quotes, backslashes, control characters,
// UTF-8 both valid and broken.
const char kHostilePath[] = "/tmp/q\"b\\n\n\x01\xc3\xa9\xff\xc3(\xed\xa0\x80\xf4\x90\x80\x80z";
const char kHostileTitle[] = "t\"\\\x7f\xe2\x82\xac\xe2\x82\xc0\x80"
                             "end";

} // namespace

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

} // namespace probe
