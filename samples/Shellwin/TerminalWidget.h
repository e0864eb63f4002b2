#pragma once

#include <gui/GWidget.h>
#include <sys/types.h>

// A terminal-style screen: lines of output, a prompt with the line being
// typed, and a handful of built-in commands. Any other word that names a
// program in /bin is started as a child; its end is reported with its status.
class TerminalWidget final : public GWidget {
public:
    static constexpr int columns = 50;
    static constexpr int rows = 23;

    explicit TerminalWidget(GWidget* parent);
    virtual ~TerminalWidget() override;

    virtual bool accepts_focus() const override { return true; }
    virtual void paint_event(GPaintEvent&) override;
    virtual void keydown_event(GKeyEvent&) override;
    virtual void timer_event(GTimerEvent&) override;

    // Called from the SIGCHLD handler: remembers one ended child.
    static void note_child_ended(pid_t pid, int status);

private:
    void print(const char* text);
    void print_number(int number);
    void end_line();
    void run_line();
    void run_program(const char* word);
    void report_ended_children();

    char m_lines[rows][columns + 1] {};
    int m_line_count { 0 };
    int m_column { 0 };
    char m_input[columns] {};
    int m_input_length { 0 };
};
