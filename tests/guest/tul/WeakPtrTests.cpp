/*
 * Exercises weak pointers through the counted link that an object and the weak pointers to it
 * share. The object and its pointers each hold one count on that link, so the expected counts are
 * the live pointers plus one while the object lives. The tests follow a link from the first
 * request through copies of its address, moves and the object's death to its release. Where memory
 * matters, a heap probe is made first and read after the last holder is gone.
 */
#include "TestSupport.h"
#include <GuestTest.h>
#include <Tul/Weakable.h>

namespace {

struct Widget : Weakable<Widget> {
    int value { 7 };
};

// Reads a weak pointer to itself from its own destructor.
struct SelfObserver : Weakable<SelfObserver> {
    // A derived destructor's body runs before its base's destructor, so Weakable is still intact
    // here. Both fields must be set before destruction, since they are dereferenced unchecked.
    ~SelfObserver() { *seen_in_destructor = observer->ptr(); }
    WeakPtr<SelfObserver>* observer { nullptr };
    SelfObserver** seen_in_destructor { nullptr };
};

// Puts the weakly referable base behind another base, so the object's address
// and its base's address differ.
struct Padding {
    virtual ~Padding() { }
    int words[3] { 1, 2, 3 };
};
struct Node : Weakable<Node> {
    // Virtual so that deleting a Leaf through a Node pointer destroys the whole object and frees
    // the block from its true start.
    virtual ~Node() { }
    int node_tag { 11 };
};
struct Leaf : Padding, Node {
    int leaf_tag { 22 };
};

} // namespace

TEST(weak_pointers_to_one_object_share_one_link)
{
    // Made before the inner block, whose end destroys the pointers and the widget before the
    // balance is read.
    HeapProbe heap;
    {
        Widget widget;
        auto first = widget.make_weak_ptr();
        auto second = widget.make_weak_ptr();
        ASSERT_TRUE(first.link());
        EXPECT_EQ(first.link(), second.link());
        // Two weak pointers plus the object's own hold: 2 + 1 = 3.
        EXPECT_EQ(first.link()->retain_count(), 3);
        EXPECT_EQ(first.ptr(), &widget);
        EXPECT_EQ(second->value, 7);
        EXPECT_TRUE(first);
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(weak_pointers_read_null_after_the_object_dies_and_free_the_link_last)
{
    HeapProbe heap;
    auto* widget = new Widget;
    auto first = widget->make_weak_ptr();
    auto second = widget->make_weak_ptr();
    // A plain address that adds no count, so it may be read only while first or second still holds
    // the link.
    auto* link = first.link();
    delete widget;

    EXPECT_EQ(first.ptr(), nullptr);
    EXPECT_EQ(second.ptr(), nullptr);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(first.is_null());
    // The link outlives the object, held by the two weak pointers.
    EXPECT_EQ(first.link(), link);
    EXPECT_EQ(link->retain_count(), 2);
    EXPECT_GT(heap.outstanding(), 0u);

    first = nullptr;
    EXPECT_EQ(first.link(), nullptr);
    EXPECT_EQ(link->retain_count(), 1);
    second = nullptr;
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(object_is_still_visible_while_its_destructor_runs)
{
    SelfObserver* seen = nullptr;
    auto* object = new SelfObserver;
    auto weak = object->make_weak_ptr();
    object->observer = &weak;
    object->seen_in_destructor = &seen;
    delete object;
    EXPECT_EQ(seen, object);
    EXPECT_EQ(weak.ptr(), nullptr);
}

TEST(moving_weak_pointers_carries_the_count_with_the_link)
{
    Widget widget;
    auto source = widget.make_weak_ptr();
    auto* link = source.link();
    EXPECT_EQ(link->retain_count(), 2);

    WeakPtr<Widget> empty;
    empty = move(source);
    EXPECT_EQ(source.link(), nullptr);
    EXPECT_EQ(source.ptr(), nullptr);
    EXPECT_EQ(empty.ptr(), &widget);
    EXPECT_EQ(link->retain_count(), 2);

    auto same_link = widget.make_weak_ptr();
    EXPECT_EQ(link->retain_count(), 3);
    // The target already holds this link: it gives up its own count and takes over the source's,
    // so 3 drops to 2.
    same_link = move(empty);
    EXPECT_EQ(link->retain_count(), 2);
    EXPECT_EQ(same_link.ptr(), &widget);

    WeakPtr<Widget> constructed(move(same_link));
    EXPECT_EQ(same_link.link(), nullptr);
    EXPECT_EQ(constructed.ptr(), &widget);
    EXPECT_EQ(link->retain_count(), 2);
}

TEST(weak_pointer_to_a_derived_class_reads_the_whole_object)
{
    HeapProbe heap;
    {
        auto* leaf = new Leaf;
        Node* as_node = leaf;
        // Compared as void pointers because comparing a Node pointer with a Leaf pointer would
        // first convert the Leaf one and find them equal.
        ASSERT_NE(static_cast<void*>(as_node), static_cast<void*>(leaf));

        WeakPtr<Node> node_pointer = leaf->make_weak_ptr();
        WeakPtr<Leaf> leaf_pointer;
        // Going from base to derived has to shift the address back over Padding, or leaf_tag would
        // be read from the wrong place.
        leaf_pointer = move(node_pointer);
        EXPECT_EQ(node_pointer.ptr(), nullptr);
        EXPECT_EQ(leaf_pointer.ptr(), leaf);
        EXPECT_EQ(leaf_pointer->leaf_tag, 22);
        EXPECT_EQ(leaf_pointer->node_tag, 11);

        WeakPtr<Leaf> constructed(leaf->make_weak_ptr());
        EXPECT_EQ(constructed.ptr(), leaf);
        EXPECT_EQ(constructed.link(), leaf_pointer.link());

        delete as_node;
        EXPECT_EQ(leaf_pointer.ptr(), nullptr);
        EXPECT_EQ(constructed.ptr(), nullptr);
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(destroyed_weak_pointer_releases_its_link_and_leaves_the_scrub_value)
{
    Widget widget;
    auto kept = widget.make_weak_ptr();
    alignas(WeakPtr<Widget>) unsigned char storage[sizeof(WeakPtr<Widget>)];
    static_assert(sizeof(WeakPtr<Widget>) == sizeof(void*));
    auto* weak = new (storage) WeakPtr<Widget>(widget.make_weak_ptr());
    EXPECT_EQ(kept.link()->retain_count(), 3);
    // Placement new needs an explicit destructor call; the array itself outlives the pointer, so
    // its bytes can still be read.
    weak->~WeakPtr();
    EXPECT_EQ(kept.link()->retain_count(), 2);
    EXPECT_EQ(word_left_in(storage), 0xE0E0E0E0u);
}

TEST(object_without_weak_pointers_allocates_no_link)
{
    HeapProbe heap;
    Widget widget;
    EXPECT_EQ(heap.outstanding(), 0u);
    WeakPtr<Widget> empty;
    EXPECT_EQ(empty.ptr(), nullptr);
    EXPECT_EQ(empty.link(), nullptr);
}
