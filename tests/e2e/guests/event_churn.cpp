// A guest for the hostile-client tests: it keeps the system busy in the ways
// an automation client watches, once it is clicked. Until then it waits with
// one window open, so the system is idle.
//
//   event_churn windows N   creates, retitles, moves and destroys a window
//                           N times (five events each), then says
//                           "churned N" and waits again
//   event_churn spin        a child spins for ever, so the system is never
//                           idle again; says "spinning"

#include <fcntl.h>
#include <gui.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

int parse_number(const char* text)
{
    int value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (*text++ - '0');
    return value;
}

void churn(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        GUI_CreateWindowParams params;
        memset(&params, 0, sizeof params);
        params.rect = { 300 + i % 50, 200, 120, 80 };
        strcpy(params.title, "churn");
        int window = gui_create_window(&params);
        if (window < 0)
            continue;
        gui_set_window_title(window, "churned", 7);
        GUI_Rect moved = { 320 + i % 50, 220, 120, 80 };
        gui_set_window_rect(window, &moved);
        gui_destroy_window(window);
    }
    printf("churned %d\n", rounds);
    fflush(stdout);
}

void spin()
{
    if (fork() == 0)
        for (volatile unsigned turns = 0;; turns = turns + 1) { }
    printf("spinning\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    bool spinning = argc > 1 && !strcmp(argv[1], "spin");
    int rounds = argc > 2 ? parse_number(argv[2]) : 1000;
    int events = open("/dev/gui_events", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    GUI_CreateWindowParams params;
    memset(&params, 0, sizeof params);
    params.rect = { 20, 20, 160, 100 };
    strcpy(params.title, "Churn control");
    params.color = 0x00c0e0c0;
    int window = gui_create_window(&params);
    if (events < 0 || window < 0)
        return 1;
    gui_invalidate_window(window, nullptr);
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(events, &set);
        if (select(events + 1, &set, nullptr, nullptr, nullptr) < 0)
            continue;
        GUI_Event event;
        while (read(events, &event, sizeof event) == sizeof event) {
            if (event.type == GUI_Event::Paint)
                gui_notify_paint_finished(event.window_id, &event.paint_rect);
            else if (event.type == GUI_Event::MouseDown && event.window_id == window)
                spinning ? spin() : churn(rounds);
        }
    }
}
