#pragma once

#include <Tul/DoublyLinkedList.h>
#include <Tul/StdLibExtras.h>
#include <assert.h>
#include <new>
#include <stddef.h>
#include <stdint.h>

namespace Tul {

// Spreads neighbouring integers over the whole 32-bit range, so the low-order
// remainder that picks a bucket differs even for consecutive keys.
constexpr unsigned int_hash(unsigned key)
{
    key += ~(key << 15);
    key ^= (key >> 10);
    key += (key << 3);
    key ^= (key >> 6);
    key += ~(key << 11);
    key ^= (key >> 16);
    return key;
}

// Separately chained buckets. TraitsForT gives hash(const T&) and
// equals(const T&, const T&). The table grows only when a new value arrives
// while it holds as many values as buckets, so chains stay short.
template<typename T, typename TraitsForT> class HashTable {
    using Bucket = DoublyLinkedList<T>;

public:
    class Iterator {
    public:
        Iterator(const HashTable& table, bool is_end, typename Bucket::Iterator bucket_iterator,
            uint32_t bucket_index)
            : m_table(&table)
            , m_bucket_index(bucket_index)
            , m_is_end(is_end)
            , m_bucket_iterator(bucket_iterator)
        {
            if (!m_is_end && !m_table->is_empty() && m_bucket_iterator.is_end()) {
                m_bucket_iterator = m_table->m_buckets[0].begin();
                if (m_bucket_iterator.is_end())
                    skip_to_next();
            }
        }

        // Buckets in increasing order, each from head to tail.
        void skip_to_next()
        {
            if (m_is_end)
                return;
            if (!m_bucket_iterator.is_end()) {
                ++m_bucket_iterator;
                if (!m_bucket_iterator.is_end())
                    return;
            }
            for (;;) {
                if (++m_bucket_index >= m_table->capacity()) {
                    m_is_end = true;
                    return;
                }
                m_bucket_iterator = m_table->m_buckets[m_bucket_index].begin();
                if (!m_bucket_iterator.is_end())
                    return;
            }
        }

        Iterator& operator++()
        {
            skip_to_next();
            return *this;
        }

        bool operator==(const Iterator& other) const
        {
            if (m_is_end && other.m_is_end)
                return true;
            return m_table == other.m_table && m_is_end == other.m_is_end
                && m_bucket_index == other.m_bucket_index
                && m_bucket_iterator == other.m_bucket_iterator;
        }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

        T& operator*() const { return *m_bucket_iterator; }
        T* operator->() const { return &*m_bucket_iterator; }

        uint32_t bucket_index() const { return m_bucket_index; }

    private:
        friend class HashTable;

        const HashTable* m_table;
        uint32_t m_bucket_index { 0 };
        bool m_is_end { false };
        typename Bucket::Iterator m_bucket_iterator;
    };

    HashTable() { }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    ~HashTable() { clear(); }

    uint32_t size() const { return m_size; }
    uint32_t capacity() const { return m_capacity; }
    bool is_empty() const { return !m_size; }

    // Adds the value unless an equal one is present; a present entry is never
    // replaced, and the value passed in then stays with the caller.
    void set(T&& value)
    {
        if (!m_capacity)
            rehash(1);
        Bucket& bucket = lookup(value);
        if (!find_in_bucket(bucket, value).is_end())
            return;
        if (m_size < m_capacity) {
            bucket.append(move(value));
        } else {
            rehash(m_size + 1);
            insert(move(value));
        }
        ++m_size;
    }

    // Appends without looking for an equal value and without counting it.
    void insert(T&& value) { lookup(value).append(move(value)); }

    void rehash(uint32_t new_size)
    {
        Bucket* old_buckets = m_buckets;
        uint32_t old_capacity = m_capacity;
        m_capacity = new_size * 2;
        m_buckets = new Bucket[m_capacity];
        for (uint32_t i = 0; i < old_capacity; ++i) {
            for (auto& value : old_buckets[i])
                insert(move(value));
        }
        // Their nodes hold moved-from values now.
        delete[] old_buckets;
    }

    // Must not be called while the table has no buckets.
    Bucket& lookup(const T& value, uint32_t* bucket_index = nullptr) const
    {
        uint32_t index = TraitsForT::hash(value) % m_capacity;
        if (bucket_index)
            *bucket_index = index;
        return m_buckets[index];
    }

    Iterator find(const T& value) const
    {
        if (is_empty())
            return end();
        uint32_t bucket_index;
        Bucket& bucket = lookup(value, &bucket_index);
        auto it = find_in_bucket(bucket, value);
        if (it.is_end())
            return end();
        return Iterator(*this, false, it, bucket_index);
    }

    bool contains(const T& value) const { return find(value) != end(); }

    void remove(const T& value)
    {
        auto it = find(value);
        if (it != end())
            remove(it);
    }

    void clear()
    {
        delete[] m_buckets;
        m_buckets = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

    Iterator begin() const { return Iterator(*this, is_empty(), typename Bucket::Iterator(), 0); }
    Iterator end() const { return Iterator(*this, true, typename Bucket::Iterator(), 0); }

    void remove(Iterator it)
    {
        ASSERT(!is_empty());
        m_buckets[it.m_bucket_index].remove(it.m_bucket_iterator);
        --m_size;
    }

private:
    static typename Bucket::Iterator find_in_bucket(const Bucket& bucket, const T& value)
    {
        for (auto it = bucket.begin(); it != bucket.end(); ++it) {
            if (TraitsForT::equals(*it, value))
                return it;
        }
        return bucket.end();
    }

    Bucket* m_buckets { nullptr };
    uint32_t m_size { 0 };
    uint32_t m_capacity { 0 };
};

} // namespace Tul

using Tul::HashTable;
using Tul::int_hash;
