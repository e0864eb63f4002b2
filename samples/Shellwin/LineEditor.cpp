/*
 * Edits one line of text at its end and keeps accepted lines as a history, where m_walk counts
 * back from the newest line and 0 means the line being typed.
 */
#include "LineEditor.h"

#include <string.h>

void LineEditor::show(const char* line)
{
    strcpy(m_text, line);
    m_length = int(strlen(m_text));
}

void LineEditor::insert(char character)
{
    if (m_length == capacity)
        return;
    m_text[m_length++] = character;
    m_text[m_length] = '\0';
}

void LineEditor::erase_last()
{
    if (m_length > 0)
        m_text[--m_length] = '\0';
}

void LineEditor::clear()
{
    m_text[0] = '\0';
    m_length = 0;
}

void LineEditor::older()
{
    if (m_walk == m_history_count)
        return;
    // Only the first step back keeps the typed line; later steps would overwrite it with a history
    // line.
    if (m_walk == 0)
        strcpy(m_new_line, m_text);
    ++m_walk;
    show(m_history[m_history_count - m_walk]);
}

void LineEditor::newer()
{
    if (m_walk == 0)
        return;
    --m_walk;
    show(m_walk == 0 ? m_new_line : m_history[m_history_count - m_walk]);
}

void LineEditor::accept()
{
    bool repeated = m_history_count > 0 && !strcmp(m_history[m_history_count - 1], m_text);
    if (m_length > 0 && !repeated) {
        if (m_history_count == history_size) {
            // Drops the oldest line: the other 31 move down one place.
            memmove(m_history[0], m_history[1], sizeof(m_history[0]) * (history_size - 1));
            --m_history_count;
        }
        strcpy(m_history[m_history_count++], m_text);
    }
    m_walk = 0;
    clear();
}
