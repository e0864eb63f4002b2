#pragma once

#include "LineEditor.h"
#include "TextScreen.h"

#include <gui/GWidget.h>
#include <sys/types.h>

// A terminal: a prompt with a line editor, a few built-in commands, and
// programs run with their words as arguments, their standard output and
// error shown as they write them. One program runs in front at a time
// (Ctrl-C ends it); a line ending in "&" runs in the background. Each
// program's end is reported as it ends.
class TerminalWidget final : public GWidget {
public:
    static constexpr int margin = 2;
    static constexpr int max_jobs = 8;

    explicit TerminalWidget(GWidget* parent);
    virtual ~TerminalWidget() override;

    virtual bool accepts_focus() const override { return true; }
    virtual void paint_event(GPaintEvent&) override;
    virtual void keydown_event(GKeyEvent&) override;
    virtual void timer_event(GTimerEvent&) override;

    // Called from the SIGCHLD handler: remembers one ended child.
    static void note_child_ended(pid_t pid, int status);

private:
    struct Job {
        pid_t pid { 0 }; // 0: a free slot
        int output { -1 }; // the read end of its terminal pipe, -1 once closed
        bool background { false };
        bool ended { false };
        int status { 0 };
    };

    void run_line(char* line);
    bool run_builtin(int argc, char** argv);
    void run_program(int argc, char** argv, bool background);
    void list_folder(const char* path);
    void change_folder(const char* path);
    // `path` made absolute against the working folder, "." and ".." taken
    // out; false when it does not fit.
    bool resolve(const char* path, char* out, int size) const;
    void take_output(Job&);
    void collect_ended_children();
    void report_end(Job&);
    Job* foreground();
    void prompt();
    void edit(int key, char character, bool control);

    // Keys typed while a program runs in front, taken at the next prompt.
    struct TypedKey {
        int key;
        char character;
        bool control;
    };
    static constexpr int typeahead_capacity = 256;
    TypedKey m_typeahead[typeahead_capacity] {};
    int m_typeahead_count { 0 };

    TextScreen m_screen;
    LineEditor m_editor;
    Job m_jobs[max_jobs];
    char m_folder[256] { "/" };
};
