#pragma once

#include <Tul/RetainPtr.h>
#include <Tul/StdLibExtras.h>
#include <Tul/StringImpl.h>
#include <stddef.h>

namespace Tul {

// An immutable, shared text. The null string (no characters at all) is
// distinct from the empty one; copies share the characters.
class String {
public:
    String() { }
    String(const char* characters)
        : m_impl(StringImpl::create(characters, NoChomp))
    {
    }
    String(RetainPtr<StringImpl>&& impl)
        : m_impl(move(impl))
    {
    }
    String(const String& other)
        : m_impl(other.m_impl.copy_ref())
    {
    }
    String(String&& other)
        : m_impl(move(other.m_impl))
    {
    }

    // The new reference is taken before the old one is dropped, so assigning
    // a string that shares this one's characters never frees them.
    String& operator=(const String& other)
    {
        if (this != &other)
            m_impl = other.m_impl.copy_ref();
        return *this;
    }
    String& operator=(String&& other)
    {
        if (this != &other)
            m_impl = move(other.m_impl);
        return *this;
    }

    bool is_null() const { return !m_impl; }
    bool is_empty() const { return length() == 0; }
    size_t length() const { return m_impl ? m_impl->length() : 0; }
    const char* characters() const { return m_impl ? m_impl->characters() : nullptr; }
    StringImpl* impl() const { return m_impl.ptr(); }

    char operator[](size_t i) const
    {
        ASSERT(m_impl);
        return (*m_impl)[i];
    }

private:
    RetainPtr<StringImpl> m_impl;
};

} // namespace Tul

using Tul::String;
