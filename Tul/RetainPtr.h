#pragma once

// A counted reference to a Retainable object; the last one to go deletes it.
//
//   struct Icon : Retainable<Icon> { int size = 16; };
//   RetainPtr<Icon> icon = adopt_ref(*new Icon); // takes over the count new gave it
//   RetainPtr<Icon> shared = icon; // two counts
//   icon = nullptr; // one left: the icon lives on
//   int size = shared->size; // 16; the icon goes with `shared`

#include <Tul/Retainable.h>
#include <Tul/ScrubbedPointer.h>
#include <Tul/StdLibExtras.h>
#include <stddef.h>
#include <stdint.h>

namespace Tul {

struct RetainPtrOwnership {
    static constexpr uintptr_t scrub_value = 0xE0E0E0E0;
    template<typename T> static void drop(T* ptr) { release_if_not_null(ptr); }
};

// Holds one count of a Retainable object.
template<typename T> class RetainPtr : public ScrubbedPointer<T, RetainPtrOwnership> {
    using Base = ScrubbedPointer<T, RetainPtrOwnership>;

public:
    enum AdoptTag { Adopt };

    RetainPtr() { }
    RetainPtr(decltype(nullptr)) { }
    RetainPtr(T* ptr)
        : Base(ptr)
    {
        retain_if_not_null(ptr);
    }
    RetainPtr(T& object)
        : Base(&object)
    {
        object.retain();
    }
    // Takes over the reference the object already carries.
    RetainPtr(AdoptTag, T& object)
        : Base(&object)
    {
    }
    RetainPtr(const RetainPtr& other)
        : RetainPtr(other.ptr())
    {
    }
    RetainPtr(RetainPtr&& other)
        : Base(other.take_ref())
    {
    }
    template<typename U>
    RetainPtr(RetainPtr<U>&& other)
        : Base(other.take_ref())
    {
    }

    RetainPtr& operator=(RetainPtr&&) = default;
    template<typename U> RetainPtr& operator=(RetainPtr<U>&& other)
    {
        this->replace(other.take_ref());
        return *this;
    }
    RetainPtr& operator=(const RetainPtr& other) { return *this = other.ptr(); }

    // The incoming object is retained before the old one is released, for the
    // same reason as a move; assigning the object already held changes nothing.
    RetainPtr& operator=(T* ptr)
    {
        if (this->m_ptr != ptr) {
            retain_if_not_null(ptr);
            this->replace(ptr);
        }
        return *this;
    }
    RetainPtr& operator=(T& object) { return *this = &object; }
    RetainPtr& operator=(decltype(nullptr))
    {
        this->clear();
        return *this;
    }

    RetainPtr copy_ref() const { return RetainPtr(this->m_ptr); }

    // Hands the count held by this pointer to the caller.
    T* take_ref() { return this->take(); }
};

template<typename T> inline RetainPtr<T> adopt_ref(T& object)
{
    return RetainPtr<T>(RetainPtr<T>::Adopt, object);
}

} // namespace Tul

using Tul::adopt_ref;
using Tul::RetainPtr;
