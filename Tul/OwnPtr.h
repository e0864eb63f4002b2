#pragma once

#include <Tul/ScrubbedPointer.h>
#include <Tul/StdLibExtras.h>
#include <new>
#include <stddef.h>
#include <stdint.h>

namespace Tul {

struct OwnPtrOwnership {
    static constexpr uintptr_t scrub_value = 0xE1E1E1E1;
    // Through the virtual destructor when the class has one.
    template<typename T> static void drop(T* ptr) { delete ptr; }
};

// The only owner of a heap object.
template<typename T> class OwnPtr : public ScrubbedPointer<T, OwnPtrOwnership> {
    using Base = ScrubbedPointer<T, OwnPtrOwnership>;

public:
    OwnPtr() { }
    OwnPtr(decltype(nullptr)) { }
    explicit OwnPtr(T* ptr)
        : Base(ptr)
    {
    }
    OwnPtr(OwnPtr&& other)
        : Base(other.take_ptr())
    {
    }
    template<typename U>
    OwnPtr(OwnPtr<U>&& other)
        : Base(other.take_ptr())
    {
    }

    OwnPtr& operator=(OwnPtr&&) = default;
    template<typename U> OwnPtr& operator=(OwnPtr<U>&& other)
    {
        this->replace(other.take_ptr());
        return *this;
    }
    OwnPtr& operator=(decltype(nullptr))
    {
        this->clear();
        return *this;
    }

    // Gives up ownership without deleting.
    T* take_ptr() { return this->take(); }
};

template<typename T, typename... Args> inline OwnPtr<T> make(Args&&... args)
{
    return OwnPtr<T>(new T(forward<Args>(args)...));
}

} // namespace Tul

using Tul::make;
using Tul::OwnPtr;
