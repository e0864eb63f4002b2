// A guest window client for the end-to-end tests, on the C library's
// window-server wrappers alone: it opens a window, paints a known pattern,
// and prints every record it reads to stdout, one whole line per write
// ("client(<pid>) <record>"), so the lines of several clients never mix,
// until it is asked to close (then it exits 0).
//
//   window_client [X Y WIDTH HEIGHT [TITLE [pair]]]
//
// With "pair", a second client with its own window starts beside the first
// (at x + width + 40), so records can be checked to reach only their owner.
//
// The pattern: pixel (x, y) is 0x00RRGGBB with RR = x, GG = y, BB = 0x80
// (all modulo 256); the alpha byte is 0, as the system's fills leave it.
// Key 't' turns cursor tracking on, 'u' off, 'r' renames the window,
// 'm' moves it by (10, 10), 'p' asks for a repaint of all of it.

#include <fcntl.h>
#include <gui.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

int parse_number(const char* text)
{
    bool negative = *text == '-';
    if (negative)
        ++text;
    int value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (*text++ - '0');
    return negative ? -value : value;
}

uint32_t pattern(int x, int y)
{
    return uint32_t((x & 0xff) << 16 | (y & 0xff) << 8 | 0x80);
}

void paint(int window_id, const GUI_Rect& rect)
{
    GUI_BackingStoreInfo info;
    if (gui_get_window_backing_store(window_id, &info) < 0) {
        perror("gui_get_window_backing_store");
        return;
    }
    auto* pixels = reinterpret_cast<uint32_t*>(info.pixels);
    for (int y = rect.y; y < rect.y + rect.height && y < info.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width && x < info.width; ++x)
            if (x >= 0 && y >= 0)
                pixels[y * info.width + x] = pattern(x, y);
    gui_release_window_backing_store(info.backing_store_id);
    gui_notify_paint_finished(window_id, &rect);
}

// One line, one write: stdout is a file or pipe here, fully buffered.
template<typename... Arguments>
void say(const char* format, Arguments... arguments)
{
    printf(format, arguments...);
    fflush(stdout);
}

const char* type_name(uint32_t type)
{
    static const char* names[] = { "invalid", "paint", "move", "down", "up", "keydown", "keyup",
        "activated", "deactivated", "close" };
    return type < 10 ? names[type] : "unknown";
}

} // namespace

int main(int argc, char** argv)
{
    GUI_CreateWindowParams params;
    memset(&params, 0, sizeof params);
    params.rect = { 100, 100, 200, 120 };
    if (argc >= 5)
        params.rect = { parse_number(argv[1]), parse_number(argv[2]), parse_number(argv[3]),
            parse_number(argv[4]) };
    const char* title = argc >= 6 ? argv[5] : "Window client";
    strcpy(params.title, title);
    params.color = 0x00ffc0c0;

    if (argc >= 7 && !strcmp(argv[6], "pair")) {
        // Ended children are reaped by the host once this parent ends.
        signal(SIGCHLD, SIG_IGN);
        int child = fork();
        if (child == 0) {
            char x[12];
            int right = params.rect.x + params.rect.width + 40;
            int length = 0;
            char digits[12];
            do {
                digits[length++] = char('0' + right % 10);
                right /= 10;
            } while (right);
            for (int i = 0; i < length; ++i)
                x[i] = digits[length - 1 - i];
            x[length] = 0;
            execl("/tests/window_client", "/tests/window_client", x, argv[2], argv[3], argv[4],
                "Second", nullptr);
            return 1;
        }
    }

    int events = open("/dev/gui_events", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (events < 0) {
        perror("open");
        return 1;
    }
    int window_id = gui_create_window(&params);
    if (window_id < 0) {
        perror("gui_create_window");
        return 1;
    }
    int pid = getpid();
    say("client(%d) window %d\n", pid, window_id);
    gui_invalidate_window(window_id, nullptr);

    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(events, &set);
        if (select(events + 1, &set, nullptr, nullptr, nullptr) < 0)
            continue;
        GUI_Event event;
        while (read(events, &event, sizeof event) == sizeof event) {
            switch (event.type) {
            case GUI_Event::Paint:
                say("client(%d) paint %d %d %d %d %d\n", pid, event.window_id,
                    event.paint_rect.x, event.paint_rect.y, event.paint_rect.width,
                    event.paint_rect.height);
                paint(event.window_id, event.paint_rect);
                break;
            case GUI_Event::MouseMove:
            case GUI_Event::MouseDown:
            case GUI_Event::MouseUp:
                say("client(%d) %s %d %d %d %u %u\n", pid, type_name(event.type),
                    event.window_id, event.mouse.position.x, event.mouse.position.y,
                    event.mouse.button, event.mouse.buttons);
                break;
            case GUI_Event::KeyDown:
            case GUI_Event::KeyUp:
                say("client(%d) %s %d %u %u %u\n", pid, type_name(event.type),
                    event.window_id, event.key.character, event.key.key, event.key.modifiers);
                if (event.type == GUI_Event::KeyDown && event.key.character == 't')
                    gui_set_global_cursor_tracking_enabled(window_id, true);
                if (event.type == GUI_Event::KeyDown && event.key.character == 'u')
                    gui_set_global_cursor_tracking_enabled(window_id, false);
                if (event.type == GUI_Event::KeyDown && event.key.character == 'p')
                    gui_invalidate_window(window_id, nullptr);
                if (event.type == GUI_Event::KeyDown && event.key.character == 'r')
                    gui_set_window_title(window_id, "Renamed", 7);
                if (event.type == GUI_Event::KeyDown && event.key.character == 'm') {
                    GUI_Rect rect;
                    gui_get_window_rect(window_id, &rect);
                    rect.x += 10;
                    rect.y += 10;
                    gui_set_window_rect(window_id, &rect);
                }
                break;
            case GUI_Event::WindowCloseRequest:
                say("client(%d) close %d\n", pid, event.window_id);
                gui_destroy_window(window_id);
                return 0;
            default:
                say("client(%d) %s %d\n", pid, type_name(event.type), event.window_id);
            }
        }
    }
}
