/*
 * Pins down how HashMap hashes, grows, iterates, and owns its entries. The fixed int_hash values
 * come first because bucket positions, and with them the iteration orders expected later, follow
 * from hash % capacity. Growth and order tests fill maps with computed keys and compare capacities
 * and sequences; ownership tests store Tracked objects behind OwnPtr and count destructions. The
 * heap probes check that nothing stays allocated once a map is cleared or destroyed.
 */
#include "TestSupport.h"
#include <GuestTest.h>
#include <Tul/HashMap.h>
#include <Tul/OwnPtr.h>

namespace {

using Timers = HashMap<int, OwnPtr<Tracked>>;

} // namespace

TEST(int_hash_gives_its_fixed_values)
{
    // A different hash could still give a working map, but it would move keys to other buckets and
    // change the order in which entries are visited.
    struct Case {
        unsigned key;
        unsigned hash;
    };
    const Case cases[] = {
        { 0, 0x4636b9c9 },
        { 1, 0x62baf5a0 },
        { 2, 0xff4d1170 },
        { 3, 0x2bf062cf },
        { 42, 0xd4798d01 },
        { 0xffffffff, 0xdc8b039a },
    };
    for (auto& c : cases)
        EXPECT_EQ(int_hash(c.key), c.hash);
}

TEST(new_map_is_empty_and_allocates_nothing)
{
    HeapProbe heap;
    HashMap<int, int> map;
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.capacity(), 0u);
    EXPECT_TRUE(map.is_empty());
    EXPECT_TRUE(map.begin() == map.end());
    // With a capacity of 0 there is no bucket to compute, since hash % 0 is undefined, so find and
    // remove must cope before getting that far.
    EXPECT_TRUE(map.find(5) == map.end());
    map.remove(5);
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.capacity(), 0u);
    // The map is still alive here, so this measures an empty map and not a destroyed one.
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(buckets_grow_to_twice_the_entries_plus_one)
{
    // After the n-th distinct key the map has this many buckets.
    struct Step {
        int entries;
        unsigned capacity;
    };
    // A new key that finds as many entries as buckets makes the table grow to 2 * (entries + 1).
    // The first key gives 2 * (0 + 1) = 2, the third 2 * (2 + 1) = 6, the seventh 2 * (6 + 1) =
    // 14, and so on to 62. The rows stand on both sides of each growth, at the last key that fits
    // and the first that does not.
    const Step steps[] = {
        { 1, 2 },
        { 2, 2 },
        { 3, 6 },
        { 6, 6 },
        { 7, 14 },
        { 14, 14 },
        { 15, 30 },
        { 30, 30 },
        { 31, 62 },
    };
    HeapProbe heap;
    {
        HashMap<int, int> map;
        int entries = 0;
        for (auto& step : steps) {
            // The count carries over from row to row, so one map grows through all the steps, and
            // value i always belongs to key i * 37.
            while (entries < step.entries) {
                map.set(entries * 37, entries);
                ++entries;
                EXPECT_LE(map.size(), map.capacity());
            }
            EXPECT_EQ(map.size(), static_cast<unsigned>(step.entries));
            EXPECT_EQ(map.capacity(), step.capacity);
        }
        // Every entry survived the rehashes.
        for (int i = 0; i < entries; ++i) {
            auto it = map.find(i * 37);
            ASSERT_TRUE(it != map.end());
            EXPECT_EQ(it->key, i * 37);
            EXPECT_EQ(it->value, i);
        }
        // A key already present does not make the table grow.
        map.set(0, 99);
        EXPECT_EQ(map.capacity(), 62u);
        EXPECT_EQ(map.size(), 31u);
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(set_never_replaces_a_present_entry)
{
    HeapProbe heap;
    int destroyed = 0;
    {
        Timers timers;
        timers.set(7, make<Tracked>(&destroyed, 'A'));
        auto b = make<Tracked>(&destroyed, 'B');
        timers.set(7, move(b));
        // The rejected value went with the temporary entry.
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(timers.size(), 1u);
        auto it = timers.find(7);
        ASSERT_TRUE(it != timers.end());
        EXPECT_EQ(it->value->tag, 'A');

        HashMap<int, const char*> names;
        names.set(7, "A");
        names.set(7, "B");
        EXPECT_EQ(names.size(), 1u);
        EXPECT_STREQ(names.find(7)->value, "A");
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(iteration_follows_bucket_order)
{
    HashMap<int, int> two_buckets;
    two_buckets.set(0, 100);
    two_buckets.set(1, 101);
    ASSERT_EQ(two_buckets.capacity(), 2u);
    // int_hash(0) is odd and int_hash(1) even, so key 1 sits in bucket 0.
    int order[2] = { -1, -1 };
    int visited = 0;
    for (auto& entry : two_buckets) {
        if (visited < 2)
            order[visited] = entry.key;
        ++visited;
    }
    EXPECT_EQ(visited, 2);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);

    // In a larger map every entry comes once, from its own bucket, buckets in
    // increasing order.
    HashMap<int, int> map;
    // Keys run from -30 to 65 in steps of 5, so negative ones take part. The values 0 to 19 serve
    // as indexes into seen.
    const int count = 20;
    for (int i = 0; i < count; ++i)
        map.set(i * 5 - 30, i);
    bool seen[count] = {};
    unsigned last_bucket = 0;
    visited = 0;
    for (auto it = map.begin(); it != map.end(); ++it) {
        // The key is converted to unsigned before hashing, which is how the table places a
        // negative int as well.
        unsigned bucket = int_hash(static_cast<unsigned>(it->key)) % map.capacity();
        EXPECT_EQ(it.bucket_index(), bucket);
        // Equal buckets are allowed, because colliding entries share one and come right after each
        // other.
        EXPECT_GE(bucket, last_bucket);
        last_bucket = bucket;
        // Must stop the test on a bad value, since the next lines use it as an index.
        ASSERT_TRUE(it->value >= 0 && it->value < count);
        EXPECT_FALSE(seen[it->value]);
        seen[it->value] = true;
        ++visited;
    }
    EXPECT_EQ(visited, count);
}

TEST(iteration_order_after_rehashes)
{
    // Keys 0 to n - 1 set in order. A rehash carries the entries over bucket
    // by bucket, head to tail, onto the tails of the new buckets, so the order
    // within a bucket is fixed too; the event loop's timer events come in it.
    struct Case {
        int keys;
        unsigned capacity;
        int order[14];
    };
    // With 14 buckets, int_hash(1) % 14 is 0, int_hash(2) % 14 is 8, int_hash(3) % 14 is 9 and
    // int_hash(0) % 14 is 13. So key 1 comes first and key 0 follows 2 and 3. In the last row key
    // 11 comes after key 0, so it has to share bucket 13, the final one, where it was added later.
    const Case cases[] = {
        { 2, 2, { 1, 0 } },
        { 7, 14, { 1, 5, 2, 6, 3, 4, 0 } },
        { 14, 14, { 1, 5, 8, 10, 12, 2, 6, 3, 4, 9, 13, 7, 0, 11 } },
    };
    for (auto& c : cases) {
        GuestTest::context("row of %d keys", c.keys);
        HashMap<int, int> map;
        for (int key = 0; key < c.keys; ++key)
            map.set(key, key * 3);
        ASSERT_EQ(map.capacity(), c.capacity);
        int visited = 0;
        for (auto& entry : map) {
            ASSERT_LT(visited, c.keys);
            EXPECT_EQ(entry.key, c.order[visited]);
            EXPECT_EQ(entry.value, entry.key * 3);
            ++visited;
        }
        EXPECT_EQ(visited, c.keys);
    }
}

TEST(removal_deletes_the_owned_value_and_never_shrinks)
{
    HeapProbe heap;
    int destroyed = 0;
    {
        Timers timers;
        timers.set(1, make<Tracked>(&destroyed, 1));
        EXPECT_EQ(timers.capacity(), 2u);
        timers.remove(1);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(timers.size(), 0u);
        EXPECT_EQ(timers.capacity(), 2u);
        EXPECT_TRUE(timers.begin() == timers.end());
        EXPECT_TRUE(timers.find(1) == timers.end());

        // The two empty buckets left from before take ids 1 and 2; the third id makes the table
        // grow.
        for (int id = 1; id <= 5; ++id)
            timers.set(id, make<Tracked>(&destroyed, id));
        timers.remove(3);
        timers.remove(3);
        timers.remove(42);
        // One from the first id 1 and one from id 3. Removing 3 again and removing the absent 42
        // do nothing.
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(timers.size(), 4u);
        EXPECT_TRUE(timers.find(3) == timers.end());
        int sum = 0;
        for (auto& entry : timers) {
            EXPECT_EQ(entry.key, entry.value->tag);
            sum += entry.key;
        }
        EXPECT_EQ(sum, 1 + 2 + 4 + 5);

        // Unlike remove, clear also gives up the buckets: the capacity drops to 0 and the heap is
        // back where it began, with the map still alive. The four remaining values bring the count
        // from 2 to 6.
        timers.clear();
        EXPECT_EQ(destroyed, 6);
        EXPECT_EQ(timers.size(), 0u);
        EXPECT_EQ(timers.capacity(), 0u);
        EXPECT_TRUE(timers.begin() == timers.end());
        EXPECT_EQ(heap.outstanding(), 0u);

        // A cleared map can be used again and allocates new buckets. This value is left for the
        // destructor.
        timers.set(9, make<Tracked>(&destroyed, 9));
    }
    // Destroying the map deletes what it still owns.
    EXPECT_EQ(destroyed, 7);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(remove_through_an_iterator_removes_that_entry)
{
    HashMap<int, int> map;
    for (int i = 0; i < 6; ++i)
        map.set(i, i * 10);
    auto it = map.find(4);
    ASSERT_TRUE(it != map.end());
    map.remove(it);
    EXPECT_EQ(map.size(), 5u);
    EXPECT_TRUE(map.find(4) == map.end());
    const int kept[] = { 0, 1, 2, 3, 5 };
    for (int key : kept) {
        auto found = map.find(key);
        ASSERT_TRUE(found != map.end());
        EXPECT_EQ(found->value, key * 10);
    }
}

TEST(negative_keys_hash_as_unsigned)
{
    HashMap<int, int> map;
    map.set(-1, 1);
    map.set(1, 2);
    // Written as a subtraction because 2147483648 does not fit in an int, so its negation would
    // not be an int expression.
    map.set(-2147483647 - 1, 3);
    EXPECT_EQ(map.find(-1)->value, 1);
    EXPECT_EQ(map.find(1)->value, 2);
    EXPECT_EQ(map.find(-2147483647 - 1)->value, 3);
    EXPECT_EQ(map.find(-1).bucket_index(), int_hash(0xffffffffu) % map.capacity());
}

TEST(iterators_compare_by_position)
{
    HashMap<int, int> map;
    map.set(1, 1);
    map.set(2, 2);
    auto a = map.find(1);
    auto b = map.find(1);
    auto c = map.find(2);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a != map.end());
    HashMap<int, int> other;
    // Two end positions are equal whatever table they come from.
    EXPECT_TRUE(map.end() == other.end());
    // Which of the two keys comes first is left open here; the checks ask only that both positions
    // are visited before the end.
    auto it = map.begin();
    EXPECT_TRUE(it == a || it == c);
    ++it;
    EXPECT_TRUE(it == a || it == c);
    EXPECT_TRUE(it != map.begin());
    ++it;
    EXPECT_TRUE(it == map.end());
    // Stepping on from the end position stays there.
    ++it;
    EXPECT_TRUE(it == map.end());
}

DEATH_TEST(removing_through_an_iterator_from_an_empty_table_fails, 253,
    "ASSERTION FAILED: !is_empty()\nTul/HashTable.h:",
    "ASSERTION FAILED: !is_empty()\nTul/HashTable.h:")
{
    HashMap<int, int> map;
    map.set(1, 1);
    auto it = map.find(1);
    map.remove(it);
    // The first remove emptied the table, so the iterator now refers to an entry that is gone. The
    // emptiness check has to fire before it is followed.
    map.remove(it);
}
