/*
 * Checks that Function stores, calls, replaces, moves and deletes callables of several kinds.
 * Lambdas capture a Witness by value, and when a live Witness dies it writes its letter into a
 * Journal, so the order and number of letters tell which callable went and when. Other tests watch
 * argument addresses, a Tracked object's destruction count, or state kept between calls. The death
 * test covers calling a Function that holds nothing.
 */
#include "TestSupport.h"
#include <GuestTest.h>
#include <Tul/Function.h>
#include <Tul/OwnPtr.h>

namespace {

// Records, in order, what happened to the captures of the lambdas below.
struct Journal {
    char events[16] {};
    int count { 0 };
    void note(char event)
    {
        // At most 15 events are stored, so the last of the 16 zeroed bytes stays zero. Later
        // events are dropped and count stays at 15.
        if (count < 15)
            events[count++] = event;
    }
};

// A capture that notes its own destruction; moved-from copies stay silent.
struct Witness {
    Witness(Journal* journal, char name)
        : journal(journal)
        , name(name)
    {
    }
    // Declaring a move constructor removes the implicit copy, so a lambda holding a Witness can
    // only be moved. Clearing the source's journal leaves one live Witness per letter, and so one
    // note.
    Witness(Witness&& other)
        : journal(other.journal)
        , name(other.name)
    {
        other.journal = nullptr;
    }
    ~Witness()
    {
        if (journal)
            journal->note(name);
    }
    Journal* journal;
    char name;
};

} // namespace

TEST(empty_function_tests_false)
{
    Function<void(int&)> empty;
    EXPECT_FALSE(empty);
    Function<void(int&)> null_function(nullptr);
    EXPECT_FALSE(null_function);
}

TEST(captured_pointer_is_the_same_on_every_call)
{
    int calls = 0;
    int* seen[2] = {};
    Function<void(int&)> function;
    function = [&calls, &seen](int& target) {
        // Keeps a call beyond the second from writing past the array; calls still goes up, so the
        // count check would report it.
        if (calls < 2)
            seen[calls] = &target;
        ++calls;
        ++target;
    };
    EXPECT_TRUE(function);
    int counter = 0;
    function(counter);
    function(counter);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(seen[0], &counter);
    EXPECT_EQ(seen[1], &counter);
}

TEST(arguments_and_results_pass_through)
{
    Function<int(int, int)> subtract = [](int a, int b) { return a - b; };
    EXPECT_EQ(subtract(10, 3), 7);
    EXPECT_EQ(subtract(3, 10), -7);

    // A move-only argument reaches the callable without a copy.
    int destroyed = 0;
    Function<int(OwnPtr<Tracked>)> consume = [](OwnPtr<Tracked> owned) { return owned->tag; };
    EXPECT_EQ(consume(make<Tracked>(&destroyed, 5)), 5);
    // The lambda takes the owner by value, so the object dies with that parameter once the call is
    // over.
    EXPECT_EQ(destroyed, 1);

    // A callable with state of its own keeps it between calls.
    Function<int()> next = [n = 0]() mutable { return ++n; };
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 2);
}

namespace {
int twice(int value)
{
    return value * 2;
}
} // namespace

TEST(lvalue_callables_are_copied_and_functions_held_by_pointer)
{
    // With room for one pointer only, a callable's captures have to live outside the Function.
    static_assert(sizeof(Function<void(int&)>) == sizeof(void*));

    // The Function keeps its own copy of the state, and the original keeps its.
    auto counter = [n = 0]() mutable { return ++n; };
    Function<int()> copied;
    copied = counter;
    EXPECT_EQ(copied(), 1);
    EXPECT_EQ(copied(), 2);
    // The two calls above advanced the copy from 0 to 2; the original still starts from 0.
    EXPECT_EQ(counter(), 1);

    const auto add_one = [](int value) { return value + 1; };
    struct Case {
        const char* what;
        Function<int(int)> function;
        int expected;
    };
    Case cases[] = {
        { "const lambda", add_one, 8 },
        { "function", twice, 14 },
        { "function pointer", &twice, 14 },
    };
    for (auto& c : cases) {
        GuestTest::context("row %s", c.what);
        ASSERT_TRUE(c.function);
        EXPECT_EQ(c.function(7), c.expected);
    }
}

TEST(assigning_destroys_the_previous_callable_first)
{
    HeapProbe heap;
    Journal journal;
    {
        Function<char()> function;
        function = [w = Witness(&journal, 'a')] { return w.name; };
        EXPECT_EQ(function(), 'a');
        // The temporary lambda and its Witness have been destroyed by now, but were moved from, so
        // they noted nothing.
        EXPECT_EQ(journal.count, 0);

        function = [w = Witness(&journal, 'b')] { return w.name; };
        // Only the first capture is gone, and it went during the assignment.
        EXPECT_EQ(journal.count, 1);
        EXPECT_EQ(journal.events[0], 'a');
        EXPECT_EQ(function(), 'b');

        function = nullptr;
        EXPECT_FALSE(function);
        EXPECT_EQ(journal.count, 2);
        EXPECT_EQ(journal.events[1], 'b');

        function = [w = Witness(&journal, 'c')] { return w.name; };
    }
    // The destructor deletes the last wrapper and its capture.
    EXPECT_EQ(journal.count, 3);
    EXPECT_EQ(journal.events[2], 'c');
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(moving_a_function_moves_its_callable)
{
    // Declared before both Functions so that it is destroyed after them: the surviving Witness
    // still writes into it when target goes.
    Journal journal;
    Function<char()> source = [w = Witness(&journal, 'm')] { return w.name; };
    Function<char()> target(move(source));
    EXPECT_FALSE(source);
    ASSERT_TRUE(target);
    EXPECT_EQ(target(), 'm');
    // A note here would mean that a live capture was destroyed on the way from source to target.
    EXPECT_EQ(journal.count, 0);
}

DEATH_TEST(calling_an_empty_function_fails, 253,
    "ASSERTION FAILED: m_callable_wrapper\nTul/Function.h:",
    "ASSERTION FAILED: m_callable_wrapper\nTul/Function.h:")
{
    Function<void(int&)> empty;
    int value = 0;
    empty(value);
}
