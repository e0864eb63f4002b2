// Spawnbar: a strip of launch buttons, one per program of the launch table.

#include "SpawnbarButton.h"

#include <assert.h>
#include <gui/GEventLoop.h>
#include <gui/GWidget.h>
#include <gui/GWindow.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct LaunchEntry {
    const char* icon_path;
    const char* executable_path;
    int x;
};

constexpr LaunchEntry s_launch_table[] = {
    { "/res/icons/Shellwin.rgb", "/bin/Shellwin", 5 },
    { "/res/icons/Glyphwork.rgb", "/bin/Glyphwork", 60 },
    { "/res/icons/generic.rgb", "/bin/uiprobe", 115 },
};

} // namespace

// Runs asynchronously, even inside the loop's wait: it may touch only
// getpid, waitpid and the debug console. Each delivery reaps one child.
static void handle_sigchld(int)
{
    dbgprintf("Spawnbar(%d) Got SIGCHLD\n", int(getpid()));
    int pid = waitpid(-1, nullptr, 0);
    dbgprintf("Spawnbar(%d) waitpid() returned %d\n", int(getpid()), pid);
    ASSERT(pid > 0);
}

int main(int, char**)
{
    signal(SIGCHLD, handle_sigchld);

    GEventLoop loop;

    auto* window = new GWindow(nullptr);
    window->set_title(String("Spawnbar"));
    // Only stored until show(): it travels in the window's creation request.
    window->set_rect({ 50, 50, 300, 60 });

    auto* widget = new GWidget(nullptr);
    window->set_main_widget(widget);
    widget->set_relative_rect({ 0, 0, 300, 60 });

    for (auto& entry : s_launch_table) {
        auto* button
            = new SpawnbarButton(String(entry.icon_path), String(entry.executable_path), widget);
        button->move_to({ entry.x, 5 });
    }

    window->set_exit_loop_on_close(true);
    window->show();
    return loop.exec();
}
