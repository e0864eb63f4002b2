#pragma once

#include <assert.h>
#include <new>

namespace Tul {

// Intrusive reference count. A new object already carries the reference of
// whoever created it; the last release() destroys it as its own static type,
// so counted classes need no virtual destructor.
template<typename T> class Retainable {
public:
    void retain()
    {
        ASSERT(m_retain_count);
        ++m_retain_count;
    }

    void release()
    {
        ASSERT(m_retain_count);
        if (!--m_retain_count)
            delete static_cast<T*>(this);
    }

    int retain_count() const { return m_retain_count; }

protected:
    Retainable() { }

    // Any other way of deleting a counted object is a bug the count exposes.
    ~Retainable() { ASSERT(!m_retain_count); }

private:
    int m_retain_count { 1 };
};

template<typename T> inline void retain_if_not_null(T* ptr)
{
    if (ptr)
        ptr->retain();
}

template<typename T> inline void release_if_not_null(T* ptr)
{
    if (ptr)
        ptr->release();
}

} // namespace Tul

using Tul::Retainable;
