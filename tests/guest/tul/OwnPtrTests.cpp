/*
 * Follows single ownership through construction, moves, release and destruction. Tracked, Base,
 * Derived and Node all add to a counter that outlives them, so each step can tell whether an
 * object was deleted, and how often. Raw pointers taken beforehand show that a move hands over the
 * same object, and heap probes confirm that the memory went back.
 */
#include "TestSupport.h"
#include <GuestTest.h>
#include <Tul/OwnPtr.h>
#include <string.h>

namespace {

struct Base {
    explicit Base(int* destroyed)
        : destroyed(destroyed)
    {
    }
    // Virtual because an OwnPtr<Base> deletes through a Base pointer. Without it the derived
    // counter would not move.
    virtual ~Base() { ++*destroyed; }
    int* destroyed;
};

struct Derived : Base {
    Derived(int* destroyed, int* derived_destroyed)
        : Base(destroyed)
        , derived_destroyed(derived_destroyed)
    {
    }
    ~Derived() override { ++*derived_destroyed; }
    int* derived_destroyed;
};

// Owns the next node, as a singly linked chain of owners.
struct Node {
    explicit Node(int* destroyed)
        : destroyed(destroyed)
    {
    }
    // The body runs before the next member is destroyed, so a chain counts itself from the head
    // on.
    ~Node() { ++*destroyed; }
    int* destroyed;
    OwnPtr<Node> next;
};

} // namespace

TEST(make_constructs_from_forwarded_arguments_and_destruction_deletes)
{
    HeapProbe heap;
    int destroyed = 0;
    // The owner is built in a plain buffer and destroyed by hand, so its bytes can still be looked
    // at afterwards. The destructor overwrites the pointer with a fixed pattern, which
    // word_left_in reads back.
    alignas(OwnPtr<Tracked>) unsigned char storage[sizeof(OwnPtr<Tracked>)];
    static_assert(sizeof(OwnPtr<Tracked>) == sizeof(void*));
    auto* owner = new (storage) OwnPtr<Tracked>(make<Tracked>(&destroyed, 42));
    EXPECT_EQ((*owner)->tag, 42);
    EXPECT_EQ((*owner)->destroyed, &destroyed);
    EXPECT_GT(heap.outstanding(), 0u);
    owner->~OwnPtr();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(word_left_in(storage), 0xE1E1E1E1u);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(moves_transfer_ownership_and_delete_what_was_held)
{
    HeapProbe heap;
    int destroyed = 0;
    {
        auto first = make<Tracked>(&destroyed, 1);
        Tracked* object = first.ptr();
        OwnPtr<Tracked> second(move(first));
        EXPECT_EQ(first.ptr(), nullptr);
        EXPECT_EQ(second.ptr(), object);

        auto third = make<Tracked>(&destroyed, 3);
        third = move(second);
        EXPECT_EQ(destroyed, 1); // the object tagged 3
        EXPECT_EQ(second.ptr(), nullptr);
        EXPECT_EQ(third.ptr(), object);

        auto& alias = third;
        // A self-move through a second name. Deleting the held object before taking over the
        // pointer would destroy the very object being kept.
        third = move(alias);
        EXPECT_EQ(third.ptr(), object);
        EXPECT_EQ(destroyed, 1);

        third = nullptr;
        EXPECT_EQ(destroyed, 2);
        EXPECT_FALSE(third);
    }
    // Still 2, as all three owners were empty by the end of the block.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(converting_moves_delete_through_the_virtual_destructor)
{
    HeapProbe heap;
    int destroyed = 0;
    int derived_destroyed = 0;
    {
        OwnPtr<Base> base(make<Derived>(&destroyed, &derived_destroyed));
        EXPECT_TRUE(base);
        base = make<Derived>(&destroyed, &derived_destroyed);
        EXPECT_EQ(destroyed, 1);
        // Both destructors ran once for the replaced object, the derived one first.
        EXPECT_EQ(derived_destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(derived_destroyed, 2);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(take_ptr_gives_up_ownership_without_deleting)
{
    int destroyed = 0;
    auto owner = make<Tracked>(&destroyed);
    Tracked* object = owner.take_ptr();
    EXPECT_EQ(owner.ptr(), nullptr);
    // The owner is already empty, so this must not touch the object, which the caller now has to
    // delete.
    owner.clear();
    EXPECT_EQ(destroyed, 0);
    delete object;
    EXPECT_EQ(destroyed, 1);
}

TEST(clear_on_empty_owner_is_harmless)
{
    OwnPtr<Tracked> empty;
    empty.clear();
    EXPECT_EQ(empty.ptr(), nullptr);
    EXPECT_TRUE(!empty);
}

TEST(moving_an_owner_out_of_the_object_it_replaces)
{
    // The old head owns the OwnPtr the new head comes from.
    HeapProbe heap;
    int destroyed = 0;
    {
        auto head = make<Node>(&destroyed);
        head->next = make<Node>(&destroyed);
        head->next->next = make<Node>(&destroyed);
        Node* second = head->next.ptr();

        // The source lives inside the node that the assignment deletes, so the pointer has to be
        // taken out first. If the old head went earlier, its next would take the other two nodes
        // along and the count would be 3 instead of 1.
        head = move(head->next);
        EXPECT_EQ(destroyed, 1);
        ASSERT_EQ(head.ptr(), second);
        EXPECT_TRUE(head->next);
    }
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(heap.outstanding(), 0u);
}
