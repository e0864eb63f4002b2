/*
 * Builds lists of int, checks their links from both ends, and then damages them to see that the
 * list notices. The healthy tests append and remove through InspectedList and compare the two end
 * pointers with the nodes between them, while the ownership test counts destructions instead. The
 * death tests fill a short list, then redirect one end pointer or pass the end iterator, and
 * expect the next append or remove to stop on the named assertion.
 */
#include "TestSupport.h"
#include <GuestTest.h>
#include <Tul/DoublyLinkedList.h>

namespace {

using IntList = DoublyLinkedList<int>;

// Lets a test read the links and damage them as a stray write would.
class InspectedList : public IntList {
public:
    Node* head() const { return m_head; }
    Node* tail() const { return m_tail; }
    // Changes the end pointer alone. The nodes keep their next and prev links, so pointing it at
    // another node leaves the list contradicting itself.
    void set_head(Node* node) { m_head = node; }
    void set_tail(Node* node) { m_tail = node; }

    // The old value of index is tested before each step, so 0 gives the head, and an index past
    // the last node gives null.
    Node* node_at(int index) const
    {
        Node* node = m_head;
        while (node && index--)
            node = node->next;
        return node;
    }

    // Walks both ways and checks every link agrees with its neighbour.
    bool links_are_consistent(int expected_count) const
    {
        int count = 0;
        Node* previous = nullptr;
        for (Node* node = m_head; node; node = node->next) {
            if (node->prev != previous)
                return false;
            previous = node;
            ++count;
        }
        // After the loop previous is the last node reached, which has to be the tail. In an empty
        // list it is still null, so the tail must be null too.
        return previous == m_tail && count == expected_count;
    }

    void fill(int count)
    {
        for (int i = 0; i < count; ++i)
            append(int { i });
    }
};

void remove_at(InspectedList& list, int index)
{
    IntList::Iterator it(list.node_at(index));
    list.remove(it);
}

} // namespace

TEST(append_links_nodes_in_order)
{
    InspectedList list;
    EXPECT_TRUE(list.is_empty());
    EXPECT_TRUE(list.begin() == list.end());
    EXPECT_EQ(list.head(), nullptr);
    EXPECT_EQ(list.tail(), nullptr);
    for (int i = 0; i < 4; ++i)
        list.append(i * 10);
    EXPECT_FALSE(list.is_empty());
    EXPECT_TRUE(list.links_are_consistent(4));
    int expected = 0;
    for (int value : list) {
        EXPECT_EQ(value, expected);
        expected += 10;
    }
    EXPECT_EQ(expected, 40);
}

TEST(remove_relinks_the_neighbours)
{
    struct Case {
        int size;
        int removed;
        int remaining[2];
    };
    const Case cases[] = {
        { 3, 1, { 0, 2 } }, // middle
        { 3, 0, { 1, 2 } }, // head
        { 3, 2, { 0, 1 } }, // tail
    };
    for (auto& c : cases) {
        InspectedList list;
        list.fill(c.size);
        remove_at(list, c.removed);
        ASSERT_TRUE(list.links_are_consistent(2));
        EXPECT_EQ(list.head()->value, c.remaining[0]);
        EXPECT_EQ(list.tail()->value, c.remaining[1]);
        EXPECT_EQ(list.head()->next, list.tail());
        EXPECT_EQ(list.tail()->prev, list.head());
    }

    InspectedList single;
    single.fill(1);
    remove_at(single, 0);
    EXPECT_EQ(single.head(), nullptr);
    EXPECT_EQ(single.tail(), nullptr);
    EXPECT_TRUE(single.is_empty());
}

TEST(list_owns_its_values)
{
    HeapProbe heap;
    int destroyed = 0;
    {
        DoublyLinkedList<Tracked> list;
        for (int i = 0; i < 3; ++i)
            list.append(Tracked(&destroyed, i));
        destroyed = 0; // the moved-from temporaries
        auto it = list.begin();
        ++it;
        EXPECT_EQ(it->tag, 1);
        list.remove(it);
        EXPECT_EQ(destroyed, 1);
        list.clear();
        // One from the remove plus the two nodes that clear deleted.
        EXPECT_EQ(destroyed, 3);
        EXPECT_TRUE(list.is_empty());
        list.append(Tracked(&destroyed, 9));
        // Drops what the append's temporary added, so the 1 checked below comes from the list's
        // own destructor.
        destroyed = 0;
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(heap.outstanding(), 0u);
}

DEATH_TEST(append_with_a_tail_but_no_head_fails, 253,
    "ASSERTION FAILED: !m_tail\nTul/DoublyLinkedList.h:",
    "ASSERTION FAILED: !m_tail\nTul/DoublyLinkedList.h:")
{
    InspectedList list;
    list.fill(1);
    // The single node is still the tail, so append finds no head and then a tail that ought to be
    // null.
    list.set_head(nullptr);
    list.append(1);
}

DEATH_TEST(append_with_a_head_but_no_tail_fails, 253,
    "ASSERTION FAILED: m_tail\nTul/DoublyLinkedList.h:",
    "ASSERTION FAILED: m_tail\nTul/DoublyLinkedList.h:")
{
    InspectedList list;
    list.fill(1);
    list.set_tail(nullptr);
    list.append(1);
}

DEATH_TEST(remove_at_the_end_fails, 253, "ASSERTION FAILED: it.m_node\nTul/DoublyLinkedList.h:",
    "ASSERTION FAILED: it.m_node\nTul/DoublyLinkedList.h:")
{
    InspectedList list;
    list.fill(1);
    auto it = list.end();
    list.remove(it);
}

DEATH_TEST(remove_of_a_head_with_a_prev_fails, 253,
    "ASSERTION FAILED: node != m_head\nTul/DoublyLinkedList.h:",
    "ASSERTION FAILED: node != m_head\nTul/DoublyLinkedList.h:")
{
    InspectedList list;
    list.fill(2);
    // Node 1 becomes the head while its prev still points at node 0. Index 0 now reaches node 1,
    // and a node with a prev must not be the head.
    list.set_head(list.node_at(1));
    remove_at(list, 0);
}

DEATH_TEST(remove_of_a_first_node_that_is_not_the_head_fails, 253,
    "ASSERTION FAILED: node == m_head\nTul/DoublyLinkedList.h:",
    "ASSERTION FAILED: node == m_head\nTul/DoublyLinkedList.h:")
{
    InspectedList list;
    list.fill(2);
    // Taken before the head moves, because afterwards node 0 can't be reached from the head. It
    // has no prev, so remove expects it to be the head.
    IntList::Iterator first(list.head());
    list.set_head(list.node_at(1));
    list.remove(first);
}

DEATH_TEST(remove_of_a_tail_with_a_next_fails, 253,
    "ASSERTION FAILED: node != m_tail\nTul/DoublyLinkedList.h:",
    "ASSERTION FAILED: node != m_tail\nTul/DoublyLinkedList.h:")
{
    InspectedList list;
    list.fill(2);
    // Node 0 is a proper head, so the head check holds; it also has a next, which a tail must not
    // have.
    list.set_tail(list.head());
    remove_at(list, 0);
}

DEATH_TEST(remove_of_a_last_node_that_is_not_the_tail_fails, 253,
    "ASSERTION FAILED: node == m_tail\nTul/DoublyLinkedList.h:",
    "ASSERTION FAILED: node == m_tail\nTul/DoublyLinkedList.h:")
{
    InspectedList list;
    list.fill(2);
    // Node 1 has a prev and is not the head, so that check passes. It has no next, yet the tail
    // says node 0.
    list.set_tail(list.head());
    remove_at(list, 1);
}
