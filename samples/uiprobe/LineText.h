#pragma once

#include <string.h>

// A fixed line of text built piece by piece (the C library formats only
// into streams); what does not fit is cut off.
class LineText {
public:
    static constexpr int capacity = 60;

    LineText& operator<<(const char* text)
    {
        while (*text && m_length < capacity)
            m_text[m_length++] = *text++;
        m_text[m_length] = '\0';
        return *this;
    }
    LineText& operator<<(int number)
    {
        char digits[12];
        int count = 0;
        unsigned magnitude = number < 0 ? 0u - unsigned(number) : unsigned(number);
        do {
            digits[count++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (number < 0)
            digits[count++] = '-';
        while (count > 0 && m_length < capacity)
            m_text[m_length++] = digits[--count];
        m_text[m_length] = '\0';
        return *this;
    }

    const char* characters() const { return m_text; }
    int length() const { return m_length; }

private:
    char m_text[capacity + 1] {};
    int m_length { 0 };
};
