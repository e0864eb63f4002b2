// Window-server round trips as a guest sees them:
//   invalidate  - from gui_invalidate_window to the Paint record read back
//   paint-done  - gui_notify_paint_finished of the whole window, which puts
//                 the painted pixels on the screen before it returns
// Prints "<name> <nanoseconds per round trip>" for a 300 x 60 window.

#include "../guest/GuestClock.h"
#include <fcntl.h>
#include <gui.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

bool wait_for_paint(int events)
{
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(events, &set);
        select(events + 1, &set, nullptr, nullptr, nullptr);
        GUI_Event event;
        while (read(events, &event, sizeof event) == sizeof event)
            if (event.type == GUI_Event::Paint)
                return true;
    }
}

} // namespace

int main(int, char**)
{
    int events = open("/dev/gui_events", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    GUI_CreateWindowParams params;
    memset(&params, 0, sizeof params);
    params.rect = { 50, 50, 300, 60 };
    strcpy(params.title, "Round trip");
    int window = gui_create_window(&params);
    if (events < 0 || window < 0) {
        perror("window");
        return 1;
    }
    gui_invalidate_window(window, nullptr);
    wait_for_paint(events); // the first paint, behind the activation

    constexpr uint32_t rounds = 20000;
    uint32_t start = now_us();
    for (uint32_t i = 0; i < rounds; ++i) {
        gui_invalidate_window(window, nullptr);
        wait_for_paint(events);
    }
    printf("invalidate %u\n", (now_us() - start) * 10 / (rounds / 100));

    GUI_BackingStoreInfo info;
    gui_get_window_backing_store(window, &info);
    GUI_Rect whole = { 0, 0, 300, 60 };
    start = now_us();
    for (uint32_t i = 0; i < rounds; ++i) {
        reinterpret_cast<uint32_t*>(info.pixels)[i % (300 * 60)] = i;
        gui_notify_paint_finished(window, &whole);
    }
    printf("paint-done %u\n", (now_us() - start) * 10 / (rounds / 100));
    gui_release_window_backing_store(info.backing_store_id);
    return 0;
}
