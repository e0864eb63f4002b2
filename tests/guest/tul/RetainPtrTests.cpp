/*
 * Checks that RetainPtr raises and lowers an object's count at the right moments, and that
 * Retainable refuses misuse of that count. Counted records its own death and, on request, the
 * count of another object at that instant, which exposes the order of steps inside an assignment.
 * Link builds chains in which one object's death releases the next. The death tests at the end
 * touch a count that is already 0 or delete an object that is still held.
 */
#include "TestSupport.h"
#include <GuestTest.h>
#include <Tul/RetainPtr.h>
#include <Tul/Retainable.h>
#include <string.h>

namespace {

// The value -1 stands for no death seen, since a real count is not negative.
int s_watched_count_at_death = -1;

// Logs its destruction, with the count another object has at that moment.
struct Counted : Retainable<Counted> {
    // A new object already carries a count of 1, which adopt_ref takes over without raising it.
    // Handing the raw pointer to RetainPtr instead would make it 2 and the object would never be
    // freed.
    static RetainPtr<Counted> create(int* destroyed) { return adopt_ref(*new Counted(destroyed)); }

    explicit Counted(int* destroyed)
        : destroyed(destroyed)
    {
    }
    ~Counted()
    {
        ++*destroyed;
        if (watched)
            s_watched_count_at_death = watched->retain_count();
    }

    int* destroyed;
    // A plain pointer that holds no count, so the watched object must still be alive when this one
    // dies.
    Counted* watched { nullptr };
};

// A singly linked chain: each link keeps the next one alive.
struct Link : Retainable<Link> {
    static RetainPtr<Link> create(int* destroyed, RetainPtr<Link>&& next)
    {
        auto* link = new Link;
        link->destroyed = destroyed;
        // Moved, so the next link's count passes into this one unchanged.
        link->next = move(next);
        return adopt_ref(*link);
    }
    ~Link() { ++*destroyed; }

    int* destroyed { nullptr };
    RetainPtr<Link> next;
};

} // namespace

TEST(adopted_object_starts_with_one_count_and_copies_share_it)
{
    HeapProbe heap;
    int destroyed = 0;
    {
        auto first = Counted::create(&destroyed);
        Counted* object = first.ptr();
        EXPECT_EQ(object->retain_count(), 1);
        {
            RetainPtr<Counted> copy = first;
            EXPECT_EQ(copy.ptr(), object);
            EXPECT_EQ(object->retain_count(), 2);
            auto another = first.copy_ref();
            EXPECT_EQ(object->retain_count(), 3);
            RetainPtr<Counted> from_raw(object);
            RetainPtr<Counted> from_reference(*object);
            EXPECT_EQ(object->retain_count(), 5);
        }
        // The four inner holders are gone, which takes the count from 5 back to 1.
        EXPECT_EQ(object->retain_count(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(destroyed_retain_ptr_frees_its_object_and_leaves_the_scrub_value)
{
    HeapProbe heap;
    int destroyed = 0;
    // A buffer of its own lets the pointer's bytes be read after the destructor has run.
    alignas(RetainPtr<Counted>) unsigned char storage[sizeof(RetainPtr<Counted>)];
    static_assert(sizeof(RetainPtr<Counted>) == sizeof(void*));
    auto* holder = new (storage) RetainPtr<Counted>(Counted::create(&destroyed));
    holder->~RetainPtr();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(word_left_in(storage), 0xE0E0E0E0u);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(move_transfers_the_count_and_empties_the_source)
{
    int destroyed = 0;
    auto source = Counted::create(&destroyed);
    Counted* object = source.ptr();
    RetainPtr<Counted> moved(move(source));
    EXPECT_EQ(source.ptr(), nullptr);
    EXPECT_FALSE(source);
    EXPECT_EQ(moved.ptr(), object);
    EXPECT_EQ(object->retain_count(), 1);

    RetainPtr<Counted> target;
    target = move(moved);
    EXPECT_EQ(moved.ptr(), nullptr);
    EXPECT_EQ(target.ptr(), object);
    EXPECT_EQ(object->retain_count(), 1);

    // Self-move changes nothing.
    auto& alias = target;
    target = move(alias);
    EXPECT_EQ(target.ptr(), object);
    EXPECT_EQ(object->retain_count(), 1);
    EXPECT_EQ(destroyed, 0);
}

TEST(take_ref_hands_the_count_to_the_caller)
{
    int destroyed = 0;
    auto holder = Counted::create(&destroyed);
    // The count stays at 1 but no RetainPtr stands for it any more, so the caller owes one
    // release.
    Counted* taken = holder.take_ref();
    EXPECT_EQ(holder.ptr(), nullptr);
    EXPECT_EQ(taken->retain_count(), 1);
    holder.clear();
    EXPECT_EQ(destroyed, 0);
    taken->release();
    EXPECT_EQ(destroyed, 1);
}

TEST(assigning_the_held_object_keeps_its_count)
{
    int destroyed = 0;
    auto holder = Counted::create(&destroyed);
    Counted* object = holder.ptr();
    // The object is its own replacement: one retain and one release cancel out. Releasing first
    // would drop the count from 1 to 0 and destroy the object about to be held. The reference and
    // RetainPtr forms below follow the same rule.
    holder = object;
    EXPECT_EQ(object->retain_count(), 1);
    holder = *object;
    EXPECT_EQ(object->retain_count(), 1);
    auto& same = holder;
    holder = same;
    EXPECT_EQ(object->retain_count(), 1);
    EXPECT_EQ(destroyed, 0);
}

TEST(assigning_another_object_releases_the_old_one_at_once)
{
    HeapProbe heap;
    int destroyed = 0;
    {
        auto holder = Counted::create(&destroyed);
        auto other = Counted::create(&destroyed);
        Counted* incoming = other.ptr();
        holder->watched = incoming;
        // Clears any earlier record, so that the value read below was written during this
        // assignment.
        s_watched_count_at_death = -1;
        holder = incoming;
        // The old object died during the assignment, after the new one had
        // been retained: it saw the incoming count already raised.
        EXPECT_EQ(destroyed, 1);
        // One count belongs to other and one to holder. A 1 here would mean that the old object
        // was released first.
        EXPECT_EQ(s_watched_count_at_death, 2);
        EXPECT_EQ(incoming->retain_count(), 2);
        EXPECT_EQ(holder.ptr(), incoming);

        holder = nullptr;
        EXPECT_EQ(holder.ptr(), nullptr);
        EXPECT_EQ(incoming->retain_count(), 1);
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(stepping_along_a_chain_keeps_the_next_link_alive)
{
    // The old head holds the only other reference to the new head, so the
    // new one must be secured before the old one goes.
    HeapProbe heap;
    int destroyed = 0;
    {
        // The innermost link is made first. Each of the three has a count of 1, the head's held by
        // the variable and the others' by the link before them.
        auto head
            = Link::create(&destroyed, Link::create(&destroyed, Link::create(&destroyed, nullptr)));
        // Raw pointers, so that watching the links does not change their counts.
        Link* second = head->next.ptr();
        Link* third = second->next.ptr();

        // Assigning a raw pointer retains the second link, making 2. The old head then dies and
        // drops its own reference, which leaves 1.
        head = head->next.ptr();
        EXPECT_EQ(destroyed, 1);
        ASSERT_EQ(head.ptr(), second);
        EXPECT_EQ(second->retain_count(), 1);

        // Here the count itself moves out of the second link, which dies with an empty next and so
        // leaves the third at 1.
        head = move(head->next);
        EXPECT_EQ(destroyed, 2);
        ASSERT_EQ(head.ptr(), third);
        EXPECT_EQ(third->retain_count(), 1);
        EXPECT_EQ(third->next.ptr(), nullptr);
    }
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(clear_on_empty_pointer_is_harmless)
{
    RetainPtr<Counted> empty;
    empty.clear();
    EXPECT_EQ(empty.ptr(), nullptr);
    EXPECT_TRUE(!empty);
    RetainPtr<Counted> null_from_raw(static_cast<Counted*>(nullptr));
    EXPECT_EQ(null_from_raw.copy_ref().ptr(), nullptr);
}

TEST(retain_and_release_if_not_null)
{
    int destroyed = 0;
    // No RetainPtr is left, so the calls below are the only ones to change the count: 1, 2, 1, and
    // 0 at the last release, which destroys the object. The null calls in between change nothing.
    Counted* object = Counted::create(&destroyed).take_ref();
    retain_if_not_null(object);
    EXPECT_EQ(object->retain_count(), 2);
    release_if_not_null(object);
    EXPECT_EQ(object->retain_count(), 1);
    retain_if_not_null(static_cast<Counted*>(nullptr));
    release_if_not_null(static_cast<Counted*>(nullptr));
    release_if_not_null(object);
    EXPECT_EQ(destroyed, 1);
}

namespace {

// Touches its own count while being destroyed, when the count is already 0.
struct SelfTouching : Retainable<SelfTouching> {
    enum class Touch { Retain, Release };
    explicit SelfTouching(Touch touch)
        : touch(touch)
    {
    }
    ~SelfTouching()
    {
        if (touch == Touch::Retain)
            retain();
        else
            release();
    }
    Touch touch;
};

} // namespace

// The release in the test takes the count from 1 to 0 and runs the destructor, whose own release
// then finds a count of 0.
DEATH_TEST(release_on_a_zero_count_fails, 253,
    "ASSERTION FAILED: m_retain_count\nTul/Retainable.h:",
    "ASSERTION FAILED: m_retain_count\nTul/Retainable.h:")
{
    (new SelfTouching(SelfTouching::Touch::Release))->release();
}

// The same path with a retain: an object already being destroyed can't be brought back by raising
// its count.
DEATH_TEST(retain_on_a_zero_count_fails, 253, "ASSERTION FAILED: m_retain_count\nTul/Retainable.h:",
    "ASSERTION FAILED: m_retain_count\nTul/Retainable.h:")
{
    (new SelfTouching(SelfTouching::Touch::Retain))->release();
}

DEATH_TEST(deleting_a_held_object_fails, 253,
    "ASSERTION FAILED: !m_retain_count\nTul/Retainable.h:",
    "ASSERTION FAILED: !m_retain_count\nTul/Retainable.h:")
{
    int destroyed = 0;
    auto holder = Counted::create(&destroyed);
    // The holder's count is still 1, so the destructor's check for a count of 0 fails.
    delete holder.ptr();
}
