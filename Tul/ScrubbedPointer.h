#pragma once

#include <stdint.h>

namespace Tul {

// What RetainPtr and OwnPtr share: one pointer field that gives its object up
// through Ownership::drop (a release or a delete) and, once destroyed, holds
// Ownership::scrub_value, so a use after destruction faults on a recognisable
// address instead of reaching a stale object.
template<typename T, typename Ownership> class ScrubbedPointer {
public:
    T* ptr() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr; }
    bool operator!() const { return !m_ptr; }

    void clear() { replace(nullptr); }

protected:
    ScrubbedPointer() { }
    explicit ScrubbedPointer(T* ptr)
        : m_ptr(ptr)
    {
    }
    ScrubbedPointer(const ScrubbedPointer&) = delete;

    ~ScrubbedPointer()
    {
        clear();
        m_ptr = reinterpret_cast<T*>(Ownership::scrub_value);
    }

    // The incoming pointer is taken before the old object is given up: the
    // old object may be what holds the pointer it comes from (a chain's next).
    ScrubbedPointer& operator=(ScrubbedPointer&& other)
    {
        if (this != &other)
            replace(other.take());
        return *this;
    }
    ScrubbedPointer& operator=(const ScrubbedPointer&) = delete;

    T* take()
    {
        T* ptr = m_ptr;
        m_ptr = nullptr;
        return ptr;
    }

    // Stores a pointer this field now holds, giving up the old one first; the
    // field reads null while the old object goes.
    void replace(T* incoming)
    {
        T* old = m_ptr;
        m_ptr = nullptr;
        Ownership::drop(old);
        m_ptr = incoming;
    }

    T* m_ptr { nullptr };
};

} // namespace Tul
