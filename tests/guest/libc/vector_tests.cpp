// Tul::Vector: growth rule, removal, moves, owning elements and checked access.

#include <GuestTest.h>
#include <Tul/Vector.h>
#include <stdlib.h>

namespace {

// An element that owns a heap object, like the event loop's queued events.
struct Owner {
    // Number of owned ints still alive. The constructor adds one and the destructor subtracts one
    // only for an object that still holds its pointer, so moved-from objects don't count. It is
    // shared by the whole program, which is why the test sets it to 0 before use.
    static inline int s_alive;
    int* value;

    explicit Owner(int v)
        : value(new int(v))
    {
        ++s_alive;
    }
    // Takes the pointer and leaves s_alive alone, since the same int merely changes hands.
    // Declaring a move constructor also removes the implicit copy, so two owners can't end up with
    // one int.
    Owner(Owner&& other)
        : value(other.value)
    {
        // Without this both destructors would delete the same int and count it down twice.
        other.value = nullptr;
    }
    ~Owner()
    {
        if (value) {
            delete value;
            --s_alive;
        }
    }
};

// Reads the 32-bit word directly in front of the block, where the allocator keeps the size that
// was asked for. The block must be a non-null one from that allocator.
uint32_t requested_size(const void* block)
{
    return static_cast<const uint32_t*>(block)[-1];
}

} // namespace

TEST(new_vector_has_no_block)
{
    Tul::Vector<int> v;
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity(), 0u);
    EXPECT_TRUE(v.is_empty());
    EXPECT_EQ(v.impl_if_any(), nullptr);
    // Clearing a vector without a block must not allocate one.
    v.clear();
    EXPECT_EQ(v.impl_if_any(), nullptr);
    EXPECT_TRUE(v.begin() == v.end());
}

TEST(growth_rule)
{
    // Capacity after each growth, paired with the element count in grown_at that triggers it. For
    // a needed count n the numbers follow n + n / 4 + 4 in whole numbers: 1 gives 5, 6 gives 6 + 1
    // + 4 = 11, and 167 gives 167 + 41 + 4 = 212.
    const size_t capacities[] = { 5, 11, 19, 29, 41, 56, 75, 99, 129, 166, 212 };
    const size_t grown_at[] = { 1, 6, 12, 20, 30, 42, 57, 76, 100, 130, 167 };
    size_t step = 0;
    Tul::Vector<int> v;
    for (int i = 1; i <= 212; ++i) {
        size_t before = v.capacity();
        v.append(int(i));
        if (v.capacity() != before) {
            // Checked before step indexes the two tables, which would be read past their end if
            // the vector grew more often than expected.
            ASSERT_LT(step, sizeof(capacities) / sizeof(capacities[0]));
            EXPECT_EQ(size_t(i), grown_at[step]);
            EXPECT_EQ(v.capacity(), capacities[step]);
            ++step;
        }
    }
    // The 212th element exactly fills the last capacity, so there is no twelfth growth. This also
    // catches a growth that never came, which the loop can't see.
    EXPECT_EQ(step, 11u);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(v.at(i), int(i + 1));
}

TEST(block_holds_counts_and_slots)
{
    size_t free_before = s_malloc_sum_free;
    Tul::Vector<int> v;
    v.append(7);
    const void* block = v.impl_if_any();
    ASSERT_NE(block, nullptr);
    // Two 32-bit counts make 8 bytes, and five int slots follow them.
    EXPECT_EQ(requested_size(block), 8u + 5 * sizeof(int));
    auto* words = static_cast<const uint32_t*>(block);
    EXPECT_EQ(words[0], 1u); // m_size
    EXPECT_EQ(words[1], 5u); // m_capacity
    EXPECT_EQ(words[2], 7u); // the first slot follows directly
    // clear() gives the block back instead of just zeroing the size, so both the capacity and the
    // allocator's free total return to where they started.
    v.clear();
    EXPECT_EQ(v.capacity(), 0u);
    EXPECT_EQ(s_malloc_sum_free, free_before);
}

TEST(ensure_capacity_on_an_empty_vector)
{
    Tul::Vector<int> v;
    // The growth rule applies here too: 10 + 10 / 4 + 4 = 16. The two later calls ask for no more
    // than that, so they neither grow nor shrink the block.
    v.ensure_capacity(10);
    EXPECT_EQ(v.capacity(), 16u);
    EXPECT_EQ(v.size(), 0u);
    v.ensure_capacity(16);
    EXPECT_EQ(v.capacity(), 16u);
    v.ensure_capacity(0);
    EXPECT_EQ(v.capacity(), 16u);
}

TEST(remove_closes_the_gap_and_keeps_the_capacity)
{
    struct Case {
        size_t index;
        const char* remaining[2];
    };
    // First, middle and last index: two, one and no elements have to shift down.
    const Case cases[] = { { 0, { "B", "C" } }, { 1, { "A", "C" } }, { 2, { "A", "B" } } };
    for (const auto& c : cases) {
        GuestTest::context("remove(%u)", c.index);
        Tul::Vector<const char*> v;
        for (const char* item : { "A", "B", "C" })
            v.append(item);
        v.remove(c.index);
        EXPECT_EQ(v.size(), 2u);
        EXPECT_EQ(v.capacity(), 5u);
        EXPECT_STREQ(v.at(0), c.remaining[0]);
        EXPECT_STREQ(v.at(1), c.remaining[1]);
    }
}

TEST(move_takes_over_the_block)
{
    Tul::Vector<int> source;
    for (int i = 0; i < 3; ++i)
        source.append(i * 10);
    // Comparing addresses after the move shows that the block itself was handed over, not copied
    // element by element.
    const void* block = source.impl_if_any();
    Tul::Vector<int> moved(move(source));
    EXPECT_EQ(source.size(), 0u);
    EXPECT_EQ(source.impl_if_any(), nullptr);
    EXPECT_EQ(moved.impl_if_any(), block);
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved.at(2), 20);

    Tul::Vector<int> assigned;
    // Gives the target a block of its own, so the assignment has to replace one and not just fill
    // an empty vector.
    assigned.append(99);
    assigned = move(moved);
    EXPECT_EQ(assigned.impl_if_any(), block);
    EXPECT_EQ(assigned.at(1), 10);
    EXPECT_EQ(moved.impl_if_any(), nullptr);
}

// Thirty appends grow the block at 1, 6, 12, 20 and 30 elements. If relocation deleted an int,
// s_alive would fall below 30, and if it left two owners for one int, the count would go wrong
// when both were destroyed.
TEST(growing_moves_owned_objects_without_destroying_them)
{
    size_t free_before = s_malloc_sum_free;
    Owner::s_alive = 0;
    {
        Tul::Vector<Owner> v;
        for (int i = 0; i < 30; ++i)
            v.append(Owner(i));
        EXPECT_EQ(Owner::s_alive, 30);
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_EQ(*v.at(i).value, int(i));
        // Must destroy exactly one owner and shift the rest down, so the int 1 is now in front.
        v.remove(0);
        EXPECT_EQ(Owner::s_alive, 29);
        EXPECT_EQ(*v.at(0).value, 1);
    }
    // Read after the inner scope has ended, when the vector has destroyed its remaining owners and
    // released its block.
    EXPECT_EQ(Owner::s_alive, 0);
    EXPECT_EQ(s_malloc_sum_free, free_before);
}

TEST(append_a_copy_of_an_own_element_while_growing)
{
    Tul::Vector<int> v;
    for (int i = 0; i < 5; ++i)
        v.append(i + 100);
    EXPECT_EQ(v.capacity(), 5u);
    // Refers to a slot inside the current, full block. The append has to take the value before
    // that block goes away, or slot 5 would not hold 100.
    const int& first = v.at(0);
    v.append(first); // the block is replaced by this append
    EXPECT_EQ(v.capacity(), 11u);
    EXPECT_EQ(v.at(5), 100);
}

TEST(iteration_visits_every_element_in_order)
{
    Tul::Vector<int> v;
    for (int i = 1; i <= 4; ++i)
        v.append(int(i));
    int expected = 1;
    for (int& value : v)
        EXPECT_EQ(value, expected++);
    EXPECT_EQ(expected, 5);
    // The const reference selects the const begin() and end().
    const Tul::Vector<int>& view = v;
    int sum = 0;
    for (const int& value : view)
        sum += value;
    EXPECT_EQ(sum, 10);
}

DEATH_TEST(at_on_an_empty_vector, 253, "USERSPACE(1) ASSERTION FAILED: i < m_size\nTul/Vector.h:",
    "ASSERTION FAILED: i < m_size\nTul/Vector.h:")
{
    Tul::Vector<int> v;
    v.at(0);
}

DEATH_TEST(at_past_the_end_names_the_signature, 253, "ASSERTION FAILED: i < m_size",
    " in T &Tul::VectorImpl<const char *, Tul::KmallocAllocator>::at(size_t) [T = const char *, "
    "Allocator = Tul::KmallocAllocator]\n")
{
    Tul::Vector<const char*> v;
    v.append("only");
    // Index 1 lies within the allocated capacity of 5 but not within the size, so the bound has to
    // be the size.
    v.at(1);
}

DEATH_TEST(remove_past_the_end, 253, "USERSPACE(1) ASSERTION FAILED: index < m_size\nTul/Vector.h:",
    " in void Tul::VectorImpl<int, Tul::KmallocAllocator>::remove(size_t) [T = int, "
    "Allocator = Tul::KmallocAllocator]\n")
{
    Tul::Vector<int> v;
    v.append(1);
    v.append(2);
    // With two elements the valid indexes are 0 and 1; 2 is the first one refused.
    v.remove(2);
}

DEATH_TEST(iterator_past_the_end_is_checked, 253, "ASSERTION FAILED: i < m_size\nTul/Vector.h:", "")
{
    Tul::Vector<int> v;
    v.append(1);
    // Forming the end iterator is allowed. It stands at index 1, and the check fires when it is
    // dereferenced.
    auto it = v.end();
    *it = 5;
}

// Read-only access goes through the same check: the same signature.
DEATH_TEST(const_at_past_the_end, 253, "ASSERTION FAILED: i < m_size",
    " in T &Tul::VectorImpl<int, Tul::KmallocAllocator>::at(size_t) [T = int, "
    "Allocator = Tul::KmallocAllocator]\n")
{
    Tul::Vector<int> v;
    v.append(1);
    const Tul::Vector<int>& view = v;
    view.at(1);
}
