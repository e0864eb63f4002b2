#pragma once

// Small language helpers the foundation library's templates share, plus the
// large-block copy that memcpy hands its big copies to.

#include <new>
#include <stddef.h>

extern "C" void* mmx_memcpy(void* dest, const void* src, size_t len);

namespace Tul {

template<typename T> struct RemoveReference {
    using Type = T;
};
template<typename T> struct RemoveReference<T&> {
    using Type = T;
};
template<typename T> struct RemoveReference<T&&> {
    using Type = T;
};

template<typename T> constexpr typename RemoveReference<T>::Type&& move(T&& value)
{
    return static_cast<typename RemoveReference<T>::Type&&>(value);
}

template<typename T> constexpr T&& forward(typename RemoveReference<T>::Type& value)
{
    return static_cast<T&&>(value);
}

template<typename T> constexpr T&& forward(typename RemoveReference<T>::Type&& value)
{
    static_assert(!__is_lvalue_reference(T), "cannot forward an rvalue as an lvalue");
    return static_cast<T&&>(value);
}

template<typename T> constexpr void swap(T& a, T& b)
{
    T tmp = move(a);
    a = move(b);
    b = move(tmp);
}

template<typename T, typename U = T> constexpr T exchange(T& slot, U&& new_value)
{
    T old = move(slot);
    slot = forward<U>(new_value);
    return old;
}

template<typename T> constexpr const T& min(const T& a, const T& b)
{
    return b < a ? b : a;
}

template<typename T> constexpr const T& max(const T& a, const T& b)
{
    return a < b ? b : a;
}

} // namespace Tul

using Tul::forward;
using Tul::move;
