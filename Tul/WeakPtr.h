#pragma once

#include <Tul/RetainPtr.h>
#include <Tul/StdLibExtras.h>
#include <Tul/WeakLink.h>

namespace Tul {

// A pointer that reads as null once its object is destroyed. It holds one
// count of the object's link, never of the object.
template<typename T> class WeakPtr {
public:
    WeakPtr() { }
    WeakPtr(decltype(nullptr)) { }
    WeakPtr(WeakPtr&& other) = default;
    // Also between a class and one of its bases: the link is the same.
    template<typename U>
    WeakPtr(WeakPtr<U>&& other)
        : m_link(move(other.m_link))
    {
        static_assert(__is_base_of(U, T) || __is_base_of(T, U), "unrelated weak pointer types");
    }

    WeakPtr& operator=(WeakPtr&& other)
    {
        m_link = move(other.m_link);
        return *this;
    }
    template<typename U> WeakPtr& operator=(WeakPtr<U>&& other)
    {
        static_assert(__is_base_of(U, T) || __is_base_of(T, U), "unrelated weak pointer types");
        m_link = move(other.m_link);
        return *this;
    }
    WeakPtr& operator=(decltype(nullptr))
    {
        m_link.clear();
        return *this;
    }

    T* ptr() const { return m_link ? m_link->template ptr<T>() : nullptr; }
    T* operator->() const { return ptr(); }
    T& operator*() const { return *ptr(); }
    explicit operator bool() const { return ptr(); }
    bool operator!() const { return !ptr(); }
    bool is_null() const { return !ptr(); }

    // The shared link, or null; for inspecting its count.
    WeakLink<T>* link() const { return m_link.ptr(); }

private:
    template<typename U> friend class WeakPtr;
    template<typename U> friend class Weakable;

    explicit WeakPtr(RetainPtr<WeakLink<T>>&& link)
        : m_link(move(link))
    {
    }

    RetainPtr<WeakLink<T>> m_link;
};

} // namespace Tul

using Tul::WeakPtr;
