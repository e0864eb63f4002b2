/*
 * Turns key presses into command lines, runs them as built-ins or as child processes, and shows
 * the output on a text screen. A key goes through keydown_event() to edit(); Return hands the line
 * to run_line(), which tries run_builtin() and then run_program(). From there timer_event() takes
 * over: it matches ended children to m_jobs, reads the pipes and reports the ends. While a job is
 * in front, keys wait in m_typeahead; report_end() frees the job's slot and then prompt() plays
 * them back through edit().
 */
#include "TerminalWidget.h"

#include <Rastel/Font.h>
#include <Rastel/Painter.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gui/GEventLoop.h>
#include <gui/GWindow.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Key codes of the keys that type no character of their own here.
constexpr int key_backspace = 3;
constexpr int key_return = 4;
constexpr int key_up = 13;
constexpr int key_down = 14;

constexpr const char* s_prompt = "$ ";
constexpr int s_max_words = 32;
// How often a running program's output is looked for: the toolkit's loop
// waits on the window server's events and on timers only.
constexpr int s_output_poll_ms = 10;

const Color s_prompt_color(90, 230, 110);

// Ended children, written by the SIGCHLD handler and read by the timer:
// a slot is free while its pid is 0.
struct EndedChild {
    volatile pid_t pid;
    volatile int status;
};
// The handler only notes the end here and the jobs are matched later from the timer, so a child
// that ends before run_program() has filled in its Job is still found.
EndedChild s_ended[16];

// Only the text for help: run_builtin() compares the names itself, so a new command needs a row
// here and a branch there.
const char* s_builtins[][2] = {
    { "help", "this list" },
    { "echo TEXT", "prints TEXT" },
    { "ls [FOLDER]", "lists a folder (/ marks folders, @ links)" },
    { "cd [FOLDER]", "changes the working folder (to / without one)" },
    { "pwd", "prints the working folder" },
    { "pid", "prints the terminal's process id" },
    { "clear", "empties the screen" },
    { "exit", "closes the terminal" },
    { "PROGRAM [ARG...]", "runs /bin/PROGRAM (or a path); & at the end: in" },
    { "", "the background. Ctrl-C ends the one in front" },
};

// Splits `line` at blanks into at most `capacity` words.
int split_words(char* line, char** words, int capacity)
{
    // Words are cut in place by writing zeros over the blanks, so `words` points into `line` and
    // is valid only as long as it is. "ls  /bin" gives "ls" and "/bin", count 2.
    int count = 0;
    for (char* at = line; *at;) {
        while (*at == ' ')
            *at++ = '\0';
        if (!*at)
            break;
        // Tested only when another word really starts, so blanks after word 32 do no harm; a 33rd
        // word gives -1.
        if (count == capacity)
            return -1;
        words[count++] = at;
        while (*at && *at != ' ')
            ++at;
    }
    return count;
}

void sort_names(char (*names)[256], int count)
{
    // Insertion sort by byte value: "Zoo" comes before "apple".
    for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && strcmp(names[j - 1], names[j]) > 0; --j) {
            char swap[256];
            strcpy(swap, names[j]);
            strcpy(names[j], names[j - 1]);
            strcpy(names[j - 1], swap);
        }
    }
}

} // namespace

void TerminalWidget::note_child_ended(pid_t pid, int status)
{
    for (auto& slot : s_ended) {
        if (slot.pid == 0) {
            // The status goes in before the pid, because a pid other than 0 tells the reader the
            // slot is filled.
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
    m_screen.write("Shellwin: type help for the commands\n");
}

TerminalWidget::~TerminalWidget()
{
}

TerminalWidget::Job* TerminalWidget::foreground()
{
    for (auto& job : m_jobs)
        if (job.pid && !job.background)
            return &job;
    return nullptr;
}

void TerminalWidget::prompt()
{
    m_screen.finish_line();
    update();
    // What was typed ahead, until a line starts another program in front.
    int taken = 0;
    // foreground() is asked again before each key, since a Return among them may start a program.
    // With 5 keys waiting and the second one doing so, 3 stay and move to the front for the next
    // prompt.
    while (taken < m_typeahead_count && !foreground()) {
        TypedKey typed = m_typeahead[taken++];
        edit(typed.key, typed.character, typed.control);
    }
    memmove(m_typeahead, m_typeahead + taken, sizeof(TypedKey) * size_t(m_typeahead_count - taken));
    m_typeahead_count -= taken;
}

void TerminalWidget::paint_event(GPaintEvent&)
{
    Painter painter(*this);
    painter.fill_rect({ 0, 0, width(), height() }, background_color());
    int glyph_width = font().glyph_width();
    int glyph_height = font().glyph_height();
    auto draw = [&](const char* text, int length, int column, int row, Color color) {
        for (int i = 0; i < length; ++i)
            painter.draw_glyph({ margin + (column + i) * glyph_width, margin + row * glyph_height },
                text[i], color);
    };
    // The row at line_count() is the one still being written, so it is drawn too.
    for (int row = 0; row <= m_screen.line_count(); ++row) {
        const char* text = m_screen.line(row);
        draw(text, int(strlen(text)), 0, row, foreground_color());
    }
    if (foreground())
        return;
    // The prompt stands on the line after the output; a line longer than
    // the screen shows its end.
    int row = m_screen.line_count();
    int prompt_length = int(strlen(s_prompt));
    draw(s_prompt, prompt_length, 0, row, s_prompt_color);
    int room = TextScreen::columns - prompt_length - 1;
    int visible = m_editor.length() < room ? m_editor.length() : room;
    draw(m_editor.text() + m_editor.length() - visible, visible, prompt_length, row,
        foreground_color());
    int cursor_x = margin + (prompt_length + visible) * glyph_width;
    painter.fill_rect(
        { cursor_x, margin + row * glyph_height + glyph_height - 2, glyph_width, 2 }, Color::White);
}

void TerminalWidget::keydown_event(GKeyEvent& event)
{
    char character = event.text().is_null() ? 0 : event.text()[0];
    bool control = event.modifier1();
    // Looked at before the typed-ahead keys, or Ctrl-C would wait in the queue for the very
    // program it is meant to end.
    if (control && (character == 'c' || character == 'C')) {
        if (Job* job = foreground()) {
            // What was typed ahead goes with it, as a terminal drops it.
            m_typeahead_count = 0;
            m_screen.write("^C");
            // The job stays in front after the signal, until the timer finds that it has ended.
            kill(job->pid, SIGINT);
        } else {
            m_screen.write(s_prompt);
            m_screen.write(m_editor.text());
            m_screen.write("^C\n");
            m_editor.clear();
        }
        update();
        return;
    }
    // A program in front has the terminal (programs read no input): what
    // is typed meanwhile waits for the prompt, as a terminal keeps it.
    if (foreground()) {
        if (m_typeahead_count < typeahead_capacity)
            m_typeahead[m_typeahead_count++] = { event.key(), character, control };
        return;
    }
    edit(event.key(), character, control);
}

void TerminalWidget::edit(int key, char character, bool control)
{
    if (control && (character == 'u' || character == 'U')) {
        m_editor.clear();
    } else if (key == key_return || character == '\n') {
        // A copy, because accept() empties the editor's text and run_line() cuts its argument into
        // words.
        char line[LineEditor::capacity + 1];
        strcpy(line, m_editor.text());
        m_screen.write(s_prompt);
        m_screen.write(line);
        m_screen.new_line();
        m_editor.accept();
        run_line(line);
        // With a program in front the row is left to its output; report_end() finishes it.
        if (!foreground())
            m_screen.finish_line();
    } else if (key == key_backspace || character == '\b') {
        m_editor.erase_last();
    } else if (key == key_up) {
        m_editor.older();
    } else if (key == key_down) {
        m_editor.newer();
    } else if (!control && character >= ' ' && character <= '~') {
        m_editor.insert(character);
    } else {
        return;
    }
    update();
}

void TerminalWidget::run_line(char* line)
{
    // One place more than the words, for the null pointer that execv() needs at the end.
    char* words[s_max_words + 1];
    int count = split_words(line, words, s_max_words);
    if (count < 0) {
        m_screen.write("too many words\n");
        return;
    }
    // The & must stand as a word of its own: "prog&" is taken as a program name. After a built-in
    // it is dropped and has no effect.
    bool background = count > 0 && !strcmp(words[count - 1], "&");
    if (background)
        --count;
    if (count == 0)
        return;
    words[count] = nullptr;
    if (!run_builtin(count, words))
        run_program(count, words, background);
}

bool TerminalWidget::run_builtin(int argc, char** argv)
{
    const char* command = argv[0];
    if (!strcmp(command, "help")) {
        for (auto& builtin : s_builtins) {
            m_screen.write(builtin[0]);
            // Pads the name to column 18: "ls [FOLDER]" has 11 characters and gets 7 blanks.
            for (int column = int(strlen(builtin[0])); column < 18; ++column)
                m_screen.write(" ");
            m_screen.write(builtin[1]);
            m_screen.new_line();
        }
    } else if (!strcmp(command, "echo")) {
        for (int i = 1; i < argc; ++i) {
            m_screen.write(argv[i]);
            if (i + 1 < argc)
                m_screen.write(" ");
        }
        m_screen.new_line();
    } else if (!strcmp(command, "pid")) {
        m_screen.write_number(getpid());
        m_screen.new_line();
    } else if (!strcmp(command, "pwd")) {
        m_screen.write(m_folder);
        m_screen.new_line();
    } else if (!strcmp(command, "cd")) {
        change_folder(argc > 1 ? argv[1] : "/");
    } else if (!strcmp(command, "ls")) {
        if (argc == 1)
            list_folder(".");
        for (int i = 1; i < argc; ++i)
            list_folder(argv[i]);
    } else if (!strcmp(command, "clear")) {
        m_screen.clear();
    } else if (!strcmp(command, "exit")) {
        GEventLoop::main().exit(0);
    } else {
        return false;
    }
    return true;
}

bool TerminalWidget::resolve(const char* path, char* out, int size) const
{
    char joined[512];
    int length = int(strlen(path));
    int base = path[0] == '/' ? 0 : int(strlen(m_folder));
    // The folder, a slash, the path and the ending zero must fit in the 512 bytes.
    if (base + 1 + length >= int(sizeof(joined)))
        return false;
    if (base) {
        strcpy(joined, m_folder);
        joined[base] = '/';
        strcpy(joined + base + 1, path);
    } else {
        strcpy(joined, path);
    }
    // Component by component: "." stays, ".." takes the last one back.
    int written = 0;
    for (char* at = joined; *at;) {
        while (*at == '/')
            ++at;
        char* part = at;
        while (*at && *at != '/')
            ++at;
        int part_length = int(at - part);
        if (part_length == 0 || (part_length == 1 && part[0] == '.'))
            continue;
        if (part_length == 2 && part[0] == '.' && part[1] == '.') {
            // Steps back to the last slash, which the next part overwrites. From "/usr/bin",
            // "../lib" goes "/usr/bin", "/usr", "/usr/lib"; at the root nothing is left to take
            // and ".." has no effect.
            while (written > 0 && out[--written] != '/') { }
            continue;
        }
        if (written + 1 + part_length >= size)
            return false;
        out[written++] = '/';
        memcpy(out + written, part, part_length);
        written += part_length;
    }
    if (written == 0)
        out[written++] = '/';
    out[written] = '\0';
    return true;
}

void TerminalWidget::change_folder(const char* path)
{
    char resolved[sizeof(m_folder)];
    // Opened just to learn that the folder is there; m_folder changes only after that, so a failed
    // cd leaves it as it was.
    DIR* folder = resolve(path, resolved, sizeof(resolved)) ? opendir(resolved) : nullptr;
    if (!folder) {
        m_screen.write("cd: ");
        m_screen.write(path);
        m_screen.write(": ");
        m_screen.write(strerror(errno ? errno : ENAMETOOLONG));
        m_screen.new_line();
        return;
    }
    closedir(folder);
    strcpy(m_folder, resolved);
}

void TerminalWidget::list_folder(const char* path)
{
    // 32 KB, static to keep it off the stack; the next call overwrites it.
    static char names[128][256];
    char resolved[512];
    DIR* folder = resolve(path, resolved, sizeof(resolved)) ? opendir(resolved) : nullptr;
    if (!folder) {
        m_screen.write("ls: ");
        m_screen.write(path);
        m_screen.write(": ");
        m_screen.write(strerror(errno ? errno : ENAMETOOLONG));
        m_screen.new_line();
        return;
    }
    int count = 0, widest = 0;
    while (dirent* entry = readdir(folder)) {
        if (count == 128)
            break;
        strcpy(names[count], entry->d_name);
        if (entry->d_type == DT_DIR || entry->d_type == DT_LNK)
            strcpy(names[count] + strlen(names[count]), entry->d_type == DT_DIR ? "/" : "@");
        int length = int(strlen(names[count]));
        widest = length > widest ? length : widest;
        ++count;
    }
    closedir(folder);
    sort_names(names, count);
    // In columns, like a terminal's ls, each as wide as the widest name.
    int width = widest + 2;
    // A name wider than the screen would give 0 per line, and the % below would divide by it. On a
    // screen of 80 columns, a widest name of 18 would give a width of 20 and 4 names a line.
    int per_line = TextScreen::columns / width > 0 ? TextScreen::columns / width : 1;
    for (int i = 0; i < count; ++i) {
        m_screen.write(names[i]);
        if ((i + 1) % per_line == 0 || i + 1 == count) {
            m_screen.new_line();
            continue;
        }
        for (int pad = int(strlen(names[i])); pad < width; ++pad)
            m_screen.write(" ");
    }
}

void TerminalWidget::run_program(int argc, char** argv, bool background)
{
    char path[512] = "/bin/";
    bool named_by_path = false;
    for (const char* at = argv[0]; *at; ++at)
        named_by_path |= *at == '/';
    // resolve() replaces the whole of path; a plain name goes after the 5 characters of "/bin/"
    // and, with the ending zero, needs its length + 6.
    if (named_by_path ? !resolve(argv[0], path, sizeof(path))
                      : strlen(argv[0]) + 6 > sizeof(path)) {
        m_screen.write(argv[0]);
        m_screen.write(": name too long\n");
        return;
    }
    if (!named_by_path)
        strcpy(path + 5, argv[0]);
    // Tried before the fork, so that a missing program is reported here and takes no job slot.
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        m_screen.write(argv[0]);
        m_screen.write(": no such program\n");
        return;
    }
    close(fd);

    Job* job = nullptr;
    for (auto& slot : m_jobs)
        if (!slot.pid && slot.output < 0)
            job = job ? job : &slot;
    int ends[2];
    if (!job || pipe2(ends, PIPE_TERMINAL) < 0) {
        m_screen.write(job ? "pipe: " : "too many programs running\n");
        if (job) {
            m_screen.write(strerror(errno));
            m_screen.new_line();
        }
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        m_screen.write("fork: ");
        m_screen.write(strerror(errno));
        m_screen.new_line();
        close(ends[0]);
        close(ends[1]);
        return;
    }
    if (pid == 0) {
        // Its standard output and error are the terminal's pipe.
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        // execv() returns only when it fails. The message then goes down the pipe like program
        // output, and 127 is reported as the status. _exit() keeps the child from running exit
        // handlers it copied from the terminal.
        execv(path, argv);
        fprintf(stderr, "%s: %s\n", path, strerror(errno));
        _exit(127);
    }
    // The read end reports end of file only when every write end is closed, so the terminal must
    // not keep its own.
    close(ends[1]);
    *job = { pid, ends[0], background, false, 0 };
    if (background) {
        m_screen.write("process ");
        m_screen.write_number(pid);
        m_screen.write(" runs in the background\n");
    }
    if (!has_timer())
        start_timer(s_output_poll_ms);
}

void TerminalWidget::take_output(Job& job)
{
    // At most this much a turn: a program that floods its output leaves
    // the terminal free to repaint and to take Ctrl-C. An ended program's
    // is taken whole (its pipe holds no more than this).
    char buffer[512];
    // A running program gets 8 reads of 512 bytes, 4096 at most, each time the timer fires.
    int turns = job.ended ? 2 * SPAWN_PIPE_CAPACITY / int(sizeof(buffer)) : 8;
    for (int turn = 0; turn < turns && job.output >= 0; ++turn) {
        int count = read(job.output, buffer, sizeof(buffer));
        if (count < 0)
            return; // nothing more for now
        if (count == 0) {
            // The output can be closed while the program still runs; the pid keeps the slot taken
            // until the end is reported.
            close(job.output);
            job.output = -1;
            return;
        }
        m_screen.write(buffer, count);
        update();
    }
}

void TerminalWidget::collect_ended_children()
{
    for (auto& slot : s_ended) {
        if (slot.pid == 0)
            continue;
        for (auto& job : m_jobs) {
            if (job.pid == slot.pid) {
                job.ended = true;
                job.status = slot.status;
            }
        }
        // Freed last, once the status has been copied, since the handler may refill the slot from
        // then on. A pid that matches no job is dropped.
        slot.pid = 0;
    }
}

void TerminalWidget::report_end(Job& job)
{
    m_screen.finish_line();
    m_screen.write("process ");
    m_screen.write_number(job.pid);
    if (WIFSIGNALED(job.status)) {
        m_screen.write(" ended by signal ");
        m_screen.write_number(WTERMSIG(job.status));
    } else {
        m_screen.write(" ended with status ");
        m_screen.write_number(WEXITSTATUS(job.status));
    }
    m_screen.new_line();
    // Read now, as the reset below clears it.
    bool was_foreground = !job.background;
    // What its children still write is not waited for.
    if (job.output >= 0)
        close(job.output);
    // Must come before prompt(): foreground() would still find this job, and the waiting keys
    // would not be played back.
    job = {};
    if (was_foreground)
        prompt();
    update();
}

void TerminalWidget::timer_event(GTimerEvent&)
{
    // Ends are collected first, so that take_output() already sees `ended` in this turn and reads
    // with the larger limit before the report.
    collect_ended_children();
    bool running = false;
    for (auto& job : m_jobs) {
        if (!job.pid)
            continue;
        take_output(job);
        // Everything an ended program wrote is in its pipe already.
        if (job.ended)
            report_end(job);
        else
            running = true;
    }
    if (!running)
        stop_timer();
}
