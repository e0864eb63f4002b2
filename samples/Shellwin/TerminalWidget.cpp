#include "TerminalWidget.h"

#include <Rastel/Font.h>
#include <Rastel/Painter.h>
#include <fcntl.h>
#include <gui/GEventLoop.h>
#include <gui/GWindow.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Key codes of the keys that type no character of their own here.
constexpr int key_backspace = 3;
constexpr int key_return = 4;

constexpr const char* s_prompt = "$ ";
constexpr int s_margin = 2;

// Ended children, written by the SIGCHLD handler and read by the timer:
// a slot is free while its pid is 0.
struct EndedChild {
    volatile pid_t pid;
    volatile int status;
};
EndedChild s_ended[16];

} // namespace

void TerminalWidget::note_child_ended(pid_t pid, int status)
{
    for (auto& slot : s_ended) {
        if (slot.pid == 0) {
            slot.status = status;
            slot.pid = pid;
            return;
        }
    }
}

TerminalWidget::TerminalWidget(GWidget* parent)
    : GWidget(parent)
{
    set_background_color(Color(16, 18, 20));
    set_foreground_color(Color(200, 220, 200));
    print("Shellwin: type help for the commands");
    end_line();
}

TerminalWidget::~TerminalWidget()
{
}

void TerminalWidget::print(const char* text)
{
    for (; *text; ++text) {
        if (m_column == columns)
            end_line();
        m_lines[m_line_count][m_column++] = *text;
    }
    update();
}

void TerminalWidget::print_number(int number)
{
    char digits[12];
    int length = 0;
    unsigned magnitude = number < 0 ? 0u - unsigned(number) : unsigned(number);
    do {
        digits[length++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (number < 0)
        digits[length++] = '-';
    char text[12];
    for (int i = 0; i < length; ++i)
        text[i] = digits[length - 1 - i];
    text[length] = '\0';
    print(text);
}

// Starts a new line, scrolling the oldest one away when the screen is full;
// the last row is kept for the prompt.
void TerminalWidget::end_line()
{
    m_column = 0;
    if (m_line_count < rows - 2) {
        ++m_line_count;
    } else {
        memmove(m_lines[0], m_lines[1], sizeof(m_lines[0]) * (rows - 2));
        m_line_count = rows - 2;
    }
    memset(m_lines[m_line_count], 0, sizeof(m_lines[0]));
    update();
}

void TerminalWidget::paint_event(GPaintEvent&)
{
    Painter painter(*this);
    painter.fill_rect({ 0, 0, width(), height() }, background_color());
    int glyph_width = font().glyph_width();
    int glyph_height = font().glyph_height();
    auto draw = [&](const char* text, int length, int x, int y, Color color) {
        for (int i = 0; i < length; ++i)
            painter.draw_glyph({ x + i * glyph_width, y }, text[i], color);
    };
    for (int row = 0; row < m_line_count; ++row)
        draw(m_lines[row], int(strlen(m_lines[row])), s_margin, s_margin + row * glyph_height,
            foreground_color());
    int prompt_y = s_margin + m_line_count * glyph_height;
    int prompt_length = int(strlen(s_prompt));
    draw(s_prompt, prompt_length, s_margin, prompt_y, Color(90, 230, 110));
    int visible = m_input_length < columns - prompt_length - 1 ? m_input_length
                                                               : columns - prompt_length - 1;
    draw(m_input + m_input_length - visible, visible, s_margin + prompt_length * glyph_width,
        prompt_y, foreground_color());
    int cursor_x = s_margin + (prompt_length + visible) * glyph_width;
    painter.fill_rect({ cursor_x, prompt_y + glyph_height - 2, glyph_width, 2 }, Color::White);
}

void TerminalWidget::keydown_event(GKeyEvent& event)
{
    char character = event.text().is_null() ? 0 : event.text()[0];
    if (event.key() == key_return || character == '\n') {
        run_line();
    } else if (event.key() == key_backspace || character == '\b') {
        if (m_input_length > 0)
            m_input[--m_input_length] = '\0';
    } else if (character >= ' ' && character <= '~' && m_input_length < columns - 1) {
        m_input[m_input_length++] = character;
    } else {
        return;
    }
    update();
}

void TerminalWidget::run_line()
{
    print(s_prompt);
    print(m_input);
    end_line();
    char line[columns];
    memcpy(line, m_input, sizeof(line));
    memset(m_input, 0, sizeof(m_input));
    m_input_length = 0;

    // The first word is the command, the rest (after one blank) its text.
    char* word = line;
    while (*word == ' ')
        ++word;
    char* rest = word;
    while (*rest && *rest != ' ')
        ++rest;
    if (*rest)
        *rest++ = '\0';

    if (!*word)
        return;
    if (!strcmp(word, "help")) {
        print("help echo TEXT pid clear exit, or a program");
        end_line();
        print("of /bin by its name (Glyphwork, uiprobe, ...)");
        end_line();
    } else if (!strcmp(word, "echo")) {
        print(rest);
        end_line();
    } else if (!strcmp(word, "pid")) {
        print_number(getpid());
        end_line();
    } else if (!strcmp(word, "clear")) {
        memset(m_lines, 0, sizeof(m_lines));
        m_line_count = 0;
        m_column = 0;
    } else if (!strcmp(word, "exit")) {
        GEventLoop::main().exit(0);
    } else {
        run_program(word);
    }
}

void TerminalWidget::run_program(const char* word)
{
    char path[columns + 8] = "/bin/";
    if (word[0] == '/')
        path[0] = '\0';
    strcpy(path + strlen(path), word);
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        print(word);
        print(": no such program");
        end_line();
        return;
    }
    close(fd);

    pid_t pid = fork();
    if (pid < 0) {
        print("fork failed");
        end_line();
        return;
    }
    if (pid == 0) {
        execl(path, path, nullptr);
        perror("execl");
        _exit(127);
    }
    print("started ");
    print(path);
    print(" as ");
    print_number(pid);
    end_line();
    // The handler only takes notes; a timer brings them to the screen.
    if (!has_timer())
        start_timer(50);
}

void TerminalWidget::timer_event(GTimerEvent&)
{
    report_ended_children();
}

void TerminalWidget::report_ended_children()
{
    for (auto& slot : s_ended) {
        if (slot.pid == 0)
            continue;
        print("process ");
        print_number(slot.pid);
        print(" ended with status ");
        print_number(WEXITSTATUS(slot.status));
        end_line();
        slot.pid = 0;
    }
}
