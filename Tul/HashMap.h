#pragma once

// A map from integer keys to values, over HashTable.
//
//   HashMap<int, int> widths;
//   widths.set(7, 640);
//   widths.set(7, 800); // ignored: set() never replaces, remove() first
//   auto it = widths.find(7); // widths.end() for a key not there
//   int width = it != widths.end() ? it->value : 0; // 640

#include <Tul/HashTable.h>
#include <Tul/StdLibExtras.h>

namespace Tul {

// Integer-keyed map over HashTable; entries are found by key alone.
template<typename K, typename V> class HashMap {
public:
    struct Entry {
        K key;
        V value;
    };

    struct EntryTraits {
        static unsigned hash(const Entry& entry)
        {
            return int_hash(static_cast<unsigned>(entry.key));
        }
        static bool equals(const Entry& a, const Entry& b) { return a.key == b.key; }
    };

    using Table = HashTable<Entry, EntryTraits>;
    using Iterator = typename Table::Iterator;

    HashMap() { }

    // Never replaces: if the key is present the map keeps its old value and
    // the one passed in is dropped with the temporary entry.
    void set(const K& key, V&& value) { m_table.set(Entry { key, move(value) }); }
    void set(const K& key, const V& value) { m_table.set(Entry { key, value }); }

    Iterator find(const K& key) const { return m_table.find(probe(key)); }
    bool contains(const K& key) const { return find(key) != end(); }
    void remove(const K& key) { m_table.remove(probe(key)); }
    void remove(Iterator it) { m_table.remove(it); }

    Iterator begin() const { return m_table.begin(); }
    Iterator end() const { return m_table.end(); }
    uint32_t size() const { return m_table.size(); }
    uint32_t capacity() const { return m_table.capacity(); }
    bool is_empty() const { return m_table.is_empty(); }
    void clear() { m_table.clear(); }

private:
    // An entry that carries only the key, with an empty value.
    static Entry probe(const K& key) { return Entry { key, V() }; }

    Table m_table;
};

} // namespace Tul

using Tul::HashMap;
