#pragma once

// The line being typed at the prompt, and the lines typed before it: Up and
// Down walk the history (the line being typed is kept while walking),
// Backspace takes a character back, Ctrl-U the whole line.
class LineEditor {
public:
    static constexpr int capacity = 255;
    static constexpr int history_size = 32;

    const char* text() const { return m_text; }
    int length() const { return m_length; }

    void insert(char character);
    void erase_last();
    void clear();
    void older();
    void newer();
    // The line is done: it joins the history (unless empty or the same as
    // the last), and the editor starts a new one.
    void accept();

private:
    void show(const char* line);

    char m_text[capacity + 1] {};
    int m_length { 0 };
    char m_history[history_size][capacity + 1] {};
    int m_history_count { 0 }; // the newest is m_history[m_history_count - 1]
    int m_walk { 0 }; // lines back from the newest being shown; 0: the new line
    char m_new_line[capacity + 1] {}; // what was typed before walking back
};
