#include "TextScreen.h"

#include <string.h>

void TextScreen::write(const char* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        put(bytes[i]);
}

void TextScreen::write(const char* text)
{
    write(text, int(strlen(text)));
}

void TextScreen::write_number(int number)
{
    char digits[12];
    int length = 0;
    unsigned magnitude = number < 0 ? 0u - unsigned(number) : unsigned(number);
    do {
        digits[length++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (number < 0)
        put('-');
    while (length > 0)
        put(digits[--length]);
}

void TextScreen::put(char character)
{
    switch (character) {
    case '\n':
        new_line();
        return;
    case '\r':
        m_column = 0;
        return;
    case '\b':
        if (m_column > 0)
            --m_column;
        return;
    case '\t':
        do
            put(' ');
        while (m_column % 8 != 0 && m_column < columns);
        return;
    }
    if (m_column == columns)
        new_line();
    char* line = m_lines[m_line_count];
    // A column past the line's end after a carriage return or a backspace
    // keeps what stood there.
    int length = int(strlen(line));
    while (length < m_column)
        line[length++] = ' ';
    line[m_column++] = (character >= ' ' && character <= '~') ? character : '?';
}

void TextScreen::finish_line()
{
    if (m_lines[m_line_count][0] != '\0')
        new_line();
}

// The last row is the line being written: the oldest line scrolls away when
// every other row is taken.
void TextScreen::new_line()
{
    m_column = 0;
    if (m_line_count < rows - 1) {
        ++m_line_count;
    } else {
        memmove(m_lines[0], m_lines[1], sizeof(m_lines[0]) * (rows - 1));
    }
    memset(m_lines[m_line_count], 0, sizeof(m_lines[0]));
}

void TextScreen::clear()
{
    memset(m_lines, 0, sizeof(m_lines));
    m_line_count = 0;
    m_column = 0;
}
