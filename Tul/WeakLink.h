#pragma once

#include <Tul/RetainPtr.h>
#include <Tul/Retainable.h>

namespace Tul {

template<typename T> class Weakable;

namespace Detail {
// Declared only to be named in decltype: the class that derives Weakable<Root>
// directly, found from any class below it.
template<typename Root> Root* weakable_root_of(Weakable<Root>*);
} // namespace Detail

// The pointer type of the class whose Weakable a T inherits.
template<typename T>
using WeakableRootPointer = decltype(Detail::weakable_root_of(static_cast<T*>(nullptr)));

// The record an object shares with every weak pointer to it; the object nulls
// it when it dies, the last holder frees it. One record type serves every
// class, so a WeakPtr<Derived> made from a WeakPtr<Base> holds the very same
// link with no reinterpretation, and reading it converts the pointer properly.
class WeakLinkRecord : public Retainable<WeakLinkRecord> {
public:
    // Reads the object as T; null once it is gone.
    template<typename T> T* ptr() const
    {
        return static_cast<T*>(static_cast<WeakableRootPointer<T>>(m_ptr));
    }

private:
    template<typename T> friend class Weakable;

    explicit WeakLinkRecord(void* object)
        : m_ptr(object)
    {
    }

    // Points at the object as its Weakable root class.
    void* m_ptr { nullptr };
};

template<typename T> using WeakLink = WeakLinkRecord;

} // namespace Tul

using Tul::WeakLink;
