#pragma once

#include <Tul/Retainable.h>
#include <Tul/StdLibExtras.h>
#include <stddef.h>
#include <stdint.h>

namespace Tul {

// Left in the pointer field of a destroyed RetainPtr, so a use after
// destruction faults on a recognisable address instead of a stale object.
constexpr uintptr_t retain_ptr_scrub_value = 0xE0E0E0E0;

template<typename T> class RetainPtr {
public:
    enum AdoptTag { Adopt };

    RetainPtr() { }
    RetainPtr(decltype(nullptr)) { }
    RetainPtr(T* ptr)
        : m_ptr(ptr)
    {
        retain_if_not_null(m_ptr);
    }
    RetainPtr(T& object)
        : m_ptr(&object)
    {
        m_ptr->retain();
    }
    // Takes over the reference the object already carries.
    RetainPtr(AdoptTag, T& object)
        : m_ptr(&object)
    {
    }
    RetainPtr(const RetainPtr& other)
        : m_ptr(other.m_ptr)
    {
        retain_if_not_null(m_ptr);
    }
    RetainPtr(RetainPtr&& other)
        : m_ptr(other.take_ref())
    {
    }
    template<typename U>
    RetainPtr(RetainPtr<U>&& other)
        : m_ptr(other.take_ref())
    {
    }

    ~RetainPtr()
    {
        clear();
        m_ptr = reinterpret_cast<T*>(retain_ptr_scrub_value);
    }

    // The incoming pointer is taken before the old object is released: the
    // old object may be what keeps the incoming one alive (a chain's next).
    RetainPtr& operator=(RetainPtr&& other)
    {
        if (this != &other)
            replace(other.take_ref());
        return *this;
    }
    template<typename U> RetainPtr& operator=(RetainPtr<U>&& other)
    {
        replace(other.take_ref());
        return *this;
    }
    RetainPtr& operator=(const RetainPtr& other) { return *this = other.m_ptr; }

    // Retain before release for the same reason as above; assigning the object
    // already held changes nothing.
    RetainPtr& operator=(T* ptr)
    {
        if (m_ptr != ptr) {
            retain_if_not_null(ptr);
            replace(ptr);
        }
        return *this;
    }
    RetainPtr& operator=(T& object) { return *this = &object; }
    RetainPtr& operator=(decltype(nullptr))
    {
        clear();
        return *this;
    }

    void clear()
    {
        release_if_not_null(m_ptr);
        m_ptr = nullptr;
    }

    RetainPtr copy_ref() const { return RetainPtr(m_ptr); }

    // Hands the count held by this pointer to the caller.
    T* take_ref()
    {
        T* ptr = m_ptr;
        m_ptr = nullptr;
        return ptr;
    }

    T* ptr() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr; }
    bool operator!() const { return !m_ptr; }

private:
    // Stores an already counted pointer, then gives up the old one.
    void replace(T* counted)
    {
        T* old = m_ptr;
        m_ptr = counted;
        release_if_not_null(old);
    }

    T* m_ptr { nullptr };
};

template<typename T> inline RetainPtr<T> adopt_ref(T& object)
{
    return RetainPtr<T>(RetainPtr<T>::Adopt, object);
}

} // namespace Tul

using Tul::adopt_ref;
using Tul::RetainPtr;
