// uiprobe: shows, live, every event its window receives: a person opens it
// to see what the toolkit sees.

#include "ProbeWidgets.h"

#include <gui/GButton.h>
#include <gui/GEventLoop.h>
#include <stdio.h>
#include <unistd.h>

// Logs how the program was started, then builds the window with its widgets and runs the event
// loop, whose result becomes the exit status.
int main(int argc, char** argv)
{
    int environment_count = 0;
    while (environ && environ[environment_count])
        ++environment_count;
    dbgprintf("uiprobe(%d) started: argc %d", int(getpid()), argc);
    for (int i = 0; i < argc; ++i)
        dbgprintf(" \"%s\"", argv[i]);
    dbgprintf(", %d environment strings\n", environment_count);

    GEventLoop loop;
    auto* window = new ProbeWindow;
    window->set_title(String("uiprobe"));
    window->set_rect({ 600, 420, 380, 250 });
    auto* widget = new GWidget(nullptr);
    widget->set_background_color(Color::LightGray);
    window->set_main_widget(widget);

    auto* log = new EventLog(widget);
    log->set_relative_rect({ 5, 70, 370, 6 + EventLog::lines * 10 });
    // Until this call the window's log pointer is null and its events pass through unlogged.
    window->set_log(log);

    const char* captions[] = { "Alpha", "Beta", "Gamma" };
    for (int i = 0; i < 3; ++i) {
        auto* button = new GButton(widget);
        button->set_caption(String(captions[i]));
        // Buttons 60 wide at a step of 65 start at x = 5, 70 and 135, which leaves gaps of 5.
        button->set_relative_rect({ 5 + i * 65, 5, 60, 24 });
        // The handler keeps this pointer by value. It points to a string literal, so it stays
        // valid whatever becomes of the captions array.
        const char* caption = captions[i];
        button->on_click = [log, caption](GButton&) {
            LineText line;
            log->add(line << "click " << caption);
        };
    }
    auto* field = new TextField(*log, widget);
    field->set_relative_rect({ 5, 36, 200, 24 });
    auto* clock = new ClockLabel(widget);
    clock->set_relative_rect({ 215, 36, 160, 24 });

    window->set_exit_loop_on_close(true);
    window->show();
    return loop.exec();
}
