// Shellwin: a terminal window with a prompt that runs programs.

#include "TerminalWidget.h"

#include <gui/GEventLoop.h>
#include <gui/GWindow.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

// Asynchronous: only waitpid and notes for the terminal's timer. One signal
// may stand for several ended children.
static void handle_sigchld(int)
{
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        TerminalWidget::note_child_ended(pid, status);
}

int main(int argc, char** argv)
{
    int environment_count = 0;
    while (environ && environ[environment_count])
        ++environment_count;
    dbgprintf("Shellwin(%d) started: argc %d", int(getpid()), argc);
    for (int i = 0; i < argc; ++i)
        dbgprintf(" \"%s\"", argv[i]);
    dbgprintf(", %d environment strings\n", environment_count);

    signal(SIGCHLD, handle_sigchld);
    GEventLoop loop;
    auto* window = new GWindow(nullptr);
    window->set_title(String("Shellwin"));
    constexpr int margin = TerminalWidget::margin;
    window->set_rect(
        { 90, 170, TextScreen::columns * 8 + 2 * margin, TextScreen::rows * 10 + 2 * margin });
    auto* terminal = new TerminalWidget(nullptr);
    window->set_main_widget(terminal);
    terminal->set_focus(true);
    window->set_exit_loop_on_close(true);
    window->show();
    return loop.exec();
}
