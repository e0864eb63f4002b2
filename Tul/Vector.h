#pragma once

// A growable array in one heap block: the element count, the capacity and the
// elements themselves. An empty vector owns no block. Every index is checked.
//
//   Vector<int> sides;
//   sides.append(640);
//   sides.append(480);
//   sides.remove(0); // later elements move down: sides[0] is 480
//   for (int& side : sides) side *= 2; // sides[1] would stop the program

#include <Tul/StdLibExtras.h>
#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

namespace Tul {

// The system's only allocator policy: blocks from kmalloc, back to kfree.
struct KmallocAllocator {
    static void* allocate(size_t size) { return kmalloc(size); }
    static void deallocate(void* block) { kfree(block); }
};

template<typename T, typename Allocator> class Vector;

// The allocator is always named, so reports spell the whole type out.
template<typename T, typename Allocator> class VectorImpl {
public:
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }

    // Every element access of a vector and its iterators ends in the check
    // below, and every removal in the one after it.
    const T& at(size_t i) const { return const_cast<VectorImpl*>(this)->at(i); }

    T& at(size_t i)
    {
        ASSERT(i < m_size);
        return *slot(i);
    }
    void remove(size_t index) // closes the gap by moving each later element down
    {
        ASSERT(index < m_size);
        slot(index)->~T();
        for (size_t j = index + 1; j < m_size; ++j) {
            new (slot(j - 1)) T(move(*slot(j)));
            slot(j)->~T();
        }
        --m_size;
    }

    static VectorImpl* create(size_t capacity)
    {
        // A count too large to describe in 32 bits asks for everything, which
        // the allocator refuses loudly instead of handing out a short block.
        size_t bytes;
        if (__builtin_mul_overflow(capacity, sizeof(T), &bytes)
            || __builtin_add_overflow(bytes, sizeof(VectorImpl), &bytes))
            bytes = SIZE_MAX;
        return new (Allocator::allocate(bytes)) VectorImpl(capacity);
    }

private:
    friend class Vector<T, Allocator>;

    constexpr explicit VectorImpl(size_t capacity)
        : m_capacity(capacity)
    {
    }

    // The slots lie directly behind the two counts.
    T* slot(size_t i) { return reinterpret_cast<T*>(this + 1) + i; }

    uint32_t m_size { 0 };
    uint32_t m_capacity { 0 };
};

template<typename VectorType, typename ElementType> class VectorIterator {
public:
    VectorIterator(VectorType& vector, size_t index)
        : m_vector(vector)
        , m_index(index)
    {
    }

    ElementType& operator*() const { return m_vector.at(m_index); }
    ElementType* operator->() const { return &m_vector.at(m_index); }
    VectorIterator& operator++()
    {
        ++m_index;
        return *this;
    }
    bool operator==(const VectorIterator& other) const { return m_index == other.m_index; }
    bool operator!=(const VectorIterator& other) const { return m_index != other.m_index; }
    size_t index() const { return m_index; }

private:
    VectorType& m_vector;
    size_t m_index;
};

template<typename T, typename Allocator = KmallocAllocator> class Vector {
public:
    using Impl = VectorImpl<T, Allocator>;
    using Iterator = VectorIterator<Vector, T>;
    using ConstIterator = VectorIterator<const Vector, const T>;

    static_assert(alignof(T) <= 8, "elements sit 8 bytes into the block");

    Vector() = default;
    Vector(Vector&& other)
        : m_impl(other.m_impl)
    {
        other.m_impl = nullptr;
    }
    Vector& operator=(Vector&& other)
    {
        if (this != &other) {
            clear();
            m_impl = other.m_impl;
            other.m_impl = nullptr;
        }
        return *this;
    }
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    ~Vector() { clear(); }

    size_t size() const { return m_impl ? m_impl->m_size : 0; }
    bool is_empty() const { return size() == 0; }
    size_t capacity() const { return m_impl ? m_impl->m_capacity : 0; }

    // Without a block every index fails the block's own check.
    T& at(size_t i) { return impl().at(i); }
    const T& at(size_t i) const { return impl().at(i); }
    T& operator[](size_t i) { return at(i); }
    const T& operator[](size_t i) const { return at(i); }

    void append(T&& value)
    {
        ensure_capacity(size() + 1);
        new (m_impl->slot(m_impl->m_size)) T(move(value));
        ++m_impl->m_size;
    }

    // The copy is made first: value may live in this vector's own block.
    void append(const T& value)
    {
        T copy(value);
        append(move(copy));
    }

    void remove(size_t index) { impl().remove(index); }

    void clear()
    {
        if (!m_impl)
            return;
        for (size_t i = 0; i < m_impl->m_size; ++i)
            m_impl->at(i).~T();
        Allocator::deallocate(m_impl);
        m_impl = nullptr;
    }

    void ensure_capacity(size_t needed)
    {
        if (capacity() >= needed)
            return;
        size_t new_capacity = needed + needed / 4 + 4;
        Impl* new_impl = Impl::create(new_capacity);
        if (m_impl) {
            new_impl->m_size = m_impl->m_size;
            for (size_t i = 0; i < m_impl->m_size; ++i) {
                new (new_impl->slot(i)) T(move(m_impl->at(i)));
                m_impl->at(i).~T();
            }
            Allocator::deallocate(m_impl);
        }
        m_impl = new_impl;
    }

    Iterator begin() { return Iterator(*this, 0); }
    Iterator end() { return Iterator(*this, size()); }
    ConstIterator begin() const { return ConstIterator(*this, 0); }
    ConstIterator end() const { return ConstIterator(*this, size()); }

    // The block itself (null while there is none); for tests and diagnostics.
    const Impl* impl_if_any() const { return m_impl; }

private:
    Impl& impl() const { return m_impl ? *m_impl : s_no_block; }

    // Stands in for a missing block: size and capacity 0, never written.
    static constinit inline Impl s_no_block { 0 };

    Impl* m_impl { nullptr };
};

} // namespace Tul

using Tul::Vector;
