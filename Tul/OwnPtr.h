#pragma once

#include <Tul/StdLibExtras.h>
#include <new>
#include <stddef.h>
#include <stdint.h>

namespace Tul {

// Left in the pointer field of a destroyed OwnPtr (see retain_ptr_scrub_value).
constexpr uintptr_t own_ptr_scrub_value = 0xE1E1E1E1;

// The only owner of a heap object; deleting through it uses the object's
// virtual destructor when it has one.
template<typename T> class OwnPtr {
public:
    OwnPtr() { }
    OwnPtr(decltype(nullptr)) { }
    explicit OwnPtr(T* ptr)
        : m_ptr(ptr)
    {
    }
    OwnPtr(OwnPtr&& other)
        : m_ptr(other.take_ptr())
    {
    }
    template<typename U>
    OwnPtr(OwnPtr<U>&& other)
        : m_ptr(other.take_ptr())
    {
    }
    OwnPtr(const OwnPtr&) = delete;
    OwnPtr& operator=(const OwnPtr&) = delete;

    ~OwnPtr()
    {
        clear();
        m_ptr = reinterpret_cast<T*>(own_ptr_scrub_value);
    }

    // The incoming pointer is taken before the old object is deleted: the old
    // object may own the OwnPtr it comes from.
    OwnPtr& operator=(OwnPtr&& other)
    {
        if (this != &other)
            replace(other.take_ptr());
        return *this;
    }
    template<typename U> OwnPtr& operator=(OwnPtr<U>&& other)
    {
        replace(other.take_ptr());
        return *this;
    }
    OwnPtr& operator=(decltype(nullptr))
    {
        clear();
        return *this;
    }

    void clear() { replace(nullptr); }

    // Gives up ownership without deleting.
    T* take_ptr()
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
    void replace(T* incoming)
    {
        T* old = m_ptr;
        m_ptr = nullptr;
        delete old;
        m_ptr = incoming;
    }

    T* m_ptr { nullptr };
};

template<typename T, typename... Args> inline OwnPtr<T> make(Args&&... args)
{
    return OwnPtr<T>(new T(forward<Args>(args)...));
}

} // namespace Tul

using Tul::make;
using Tul::OwnPtr;
