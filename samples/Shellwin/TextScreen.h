#pragma once

// What a terminal shows: lines of text, the last one still being written.
// Output is taken byte by byte as a program writes it: a newline ends the
// line, a carriage return goes back to its start, a tab to the next column
// of 8, a backspace one column back; a line longer than the screen wraps,
// and the oldest line scrolls away when the screen is full.
class TextScreen {
public:
    static constexpr int columns = 72;
    static constexpr int rows = 24;

    void write(const char* bytes, int count);
    void write(const char* text);
    void write_number(int number);
    // Ends the line being written, unless it is empty.
    void finish_line();
    void new_line();
    void clear();

    // Lines 0 .. line_count() - 1 are whole; line line_count() is the one
    // being written, column() characters long.
    int line_count() const { return m_line_count; }
    int column() const { return m_column; }
    const char* line(int row) const { return m_lines[row]; }

private:
    void put(char character);

    char m_lines[rows][columns + 1] {};
    int m_line_count { 0 };
    int m_column { 0 };
};
