// The trace: calls whose trace lines the host tests compare.

#include "probe.h"

namespace probe {

namespace {

// Calls whose trace lines the host tests compare: strings, flags, records,
// errors, bad pointers, a child's end and the signal it sends.
volatile int s_child_ends;

void count_child_end(int)
{
    s_child_ends = s_child_ends + 1;
}

} // namespace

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

} // namespace probe
