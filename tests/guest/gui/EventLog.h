#pragma once

// What the objects under test saw, in order, for comparing with a list.

#include <GuestTest.h>
#include <initializer_list>
#include <string.h>

class EventLog {
public:
    void add(const char* entry)
    {
        if (m_count < capacity)
            m_entries[m_count] = entry;
        ++m_count;
    }
    void clear() { m_count = 0; }
    int count() const { return m_count; }

    // Reports the first difference; true when the log is exactly the list.
    bool equals(std::initializer_list<const char*> expected) const
    {
        int i = 0;
        for (const char* entry : expected) {
            if (i >= m_count || i >= capacity || strcmp(m_entries[i], entry) != 0) {
                GuestTest::context("log entry %d: expected %s, got %s", i, entry,
                    i < m_count && i < capacity ? m_entries[i] : "(none)");
                return false;
            }
            ++i;
        }
        if (i != m_count) {
            GuestTest::context("log has %d entries, expected %d", m_count, i);
            return false;
        }
        return true;
    }

private:
    static constexpr int capacity = 64;
    const char* m_entries[capacity] {};
    int m_count { 0 };
};
