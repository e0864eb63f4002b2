// Objects and events: ownership, depth-first destruction, weak links, the
// event entry point and the fixed numbering of the event types.

#include "EventLog.h"
#include <GuestTest.h>
#include <gui/GEvent.h>
#include <gui/GEventLoop.h>
#include <gui/GObject.h>
#include <stdio.h>

namespace {

// The Node objects and the tests below share this log. It keeps the pointers it is given and not
// copies of the text, so entries must outlive it, as string literals do. Tests that compare its
// contents clear it first, because entries left by an earlier test in the same process would
// otherwise count.
EventLog s_log;

// Logs its own destruction and what it sees of its parent at that moment.
class Node : public GObject {
public:
    Node(const char* name, GObject* parent)
        : GObject(parent)
        , m_name(name)
    {
    }
    // This body runs before the destructor of GObject, which destroys the children. That is why a
    // node's own name is logged ahead of the names of its children.
    ~Node() override
    {
        s_log.add(m_name);
        if (m_watched) {
            if (!m_watched->is_null())
                s_log.add("parent alive");
            // Reading the list through the weak link shows that a parent being destroyed has
            // already emptied its list before it deletes the first child, not after the last.
            if (m_watched->ptr() && m_watched->ptr()->children().is_empty())
                s_log.add("parent list empty");
        }
    }
    void watch(WeakPtr<GObject>* parent) { m_watched = parent; }
    void timer_event(GTimerEvent&) override { s_log.add("timer_event"); }

private:
    const char* m_name;
    // Points at the test's own WeakPtr instead of holding a copy, so that WeakPtr has to outlive
    // the node. Null means the node logs just its name.
    WeakPtr<GObject>* m_watched { nullptr };
};

} // namespace

TEST(event_type_numbers_are_fixed)
{
    struct Row {
        GEvent::Type type;
        unsigned number;
    };
    // The numbers are written out so that inserting or reordering an enumerator fails here, even
    // though code using the names would still compile.
    const Row rows[] = {
        { GEvent::Invalid, 0 },
        { GEvent::Quit, 1 },
        { GEvent::Show, 2 },
        { GEvent::Hide, 3 },
        { GEvent::Paint, 4 },
        { GEvent::MouseMove, 5 },
        { GEvent::MouseDown, 6 },
        { GEvent::MouseUp, 7 },
        { GEvent::KeyDown, 8 },
        { GEvent::KeyUp, 9 },
        { GEvent::Timer, 10 },
        { GEvent::DeferredDestroy, 11 },
        { GEvent::WindowDeactivated, 12 },
        { GEvent::WindowActivated, 13 },
        { GEvent::FocusIn, 14 },
        { GEvent::FocusOut, 15 },
        { GEvent::WindowCloseRequest, 16 },
    };
    for (const auto& row : rows) {
        GuestTest::context("type %u", row.number);
        EXPECT_EQ((unsigned)row.type, row.number);
    }
    // The storage sizes are pinned as well as the values. The buttons are separate bits, hence 4
    // and not 3 for Middle, so that several can be combined in one mask.
    EXPECT_EQ(sizeof(GEvent::Type), 4u);
    EXPECT_EQ(sizeof(GMouseButton), 1u);
    EXPECT_EQ((int)GMouseButton::None, 0);
    EXPECT_EQ((int)GMouseButton::Left, 1);
    EXPECT_EQ((int)GMouseButton::Right, 2);
    EXPECT_EQ((int)GMouseButton::Middle, 4);
}

TEST(event_classes_keep_what_they_are_made_with)
{
    GKeyEvent key(GEvent::KeyUp, 42);
    EXPECT_EQ(key.type(), GEvent::KeyUp);
    EXPECT_EQ(key.key(), 42);
    EXPECT_FALSE(key.modifier0());
    EXPECT_FALSE(key.modifier1());
    EXPECT_FALSE(key.modifier2());
    EXPECT_TRUE(key.text().is_null());

    // The mask of held buttons and the button that changed are separate values: 0x5 is Left (1)
    // plus Middle (4), while the event itself is about Middle. The negative x must survive
    // unclamped.
    GMouseEvent mouse(GEvent::MouseDown, { -3, 70 }, 0x5, GMouseButton::Middle);
    EXPECT_EQ(mouse.type(), GEvent::MouseDown);
    EXPECT_EQ(mouse.position(), Point(-3, 70));
    EXPECT_EQ(mouse.buttons(), 0x5u);
    EXPECT_EQ(mouse.button(), GMouseButton::Middle);

    // A rect without width keeps its position and its height of 4; it is not reduced to an
    // all-zero rect.
    GPaintEvent paint({ 1, 2, 0, 4 });
    EXPECT_EQ(paint.type(), GEvent::Paint);
    EXPECT_EQ(paint.rect(), Rect(1, 2, 0, 4));

    GTimerEvent timer(7);
    EXPECT_EQ(timer.type(), GEvent::Timer);
    EXPECT_EQ(timer.timer_id(), 7);
}

TEST(a_new_object_is_in_its_parents_list_at_once)
{
    GObject root(nullptr);
    EXPECT_STREQ(root.class_name(), "GObject");
    EXPECT_EQ(root.parent(), nullptr);
    EXPECT_FALSE(root.has_timer());
    // Passing the parent to the constructor is all it takes to be listed. The children are made
    // with new because the parent deletes them when it is destroyed; an object on the stack would
    // not do here.
    auto* a = new GObject(&root);
    auto* b = new GObject(&root);
    ASSERT_EQ(root.children().size(), 2u);
    EXPECT_EQ(root.children()[0], a);
    EXPECT_EQ(root.children()[1], b);
    EXPECT_EQ(a->parent(), &root);
}

// No test of this program's ordinary cases makes an event loop, so this also
// shows that objects without a timer die without one.
TEST(deleting_a_root_destroys_its_tree_depth_first_in_the_order_added)
{
    s_log.clear();
    auto* root = new Node("root", nullptr);
    WeakPtr<GObject> weak_root = root->make_weak_ptr();
    auto* a = new Node("A", root);
    new Node("A1", a);
    new Node("A2", a);
    auto* b = new Node("B", root);
    auto* c = new Node("C", root);
    // A, B and C watch the root, but A1 and A2 do not, so those two add nothing but their names to
    // the log. The links must be set before the delete, as the destructors read them.
    a->watch(&weak_root);
    b->watch(&weak_root);
    c->watch(&weak_root);

    // The order to expect: root logs its name, then its children go one at a time. A logs its name
    // and two findings, and its own children A1 and A2 follow before B begins. That makes 12
    // entries, and equals() also fails on a surplus one.
    delete root;
    EXPECT_TRUE(s_log.equals({ "root", "A", "parent alive", "parent list empty", "A1", "A2", "B",
        "parent alive", "parent list empty", "C", "parent alive", "parent list empty" }));
    // The link was still valid while the children were being destroyed, as "parent alive" shows;
    // it is null once the root is gone.
    EXPECT_TRUE(weak_root.is_null());
}

TEST(deleting_an_inner_object_detaches_it_from_its_parent)
{
    GObject root(nullptr);
    auto* a = new GObject(&root);
    auto* b = new GObject(&root);
    auto* c = new GObject(&root);
    // Gives b a child of its own, so the delete removes a subtree while the root's list loses just
    // the one entry. c then moves from index 2 to index 1.
    new GObject(b);
    delete b;
    ASSERT_EQ(root.children().size(), 2u);
    EXPECT_EQ(root.children()[0], a);
    EXPECT_EQ(root.children()[1], c);

    // Removing an object that is not in the list is allowed and changes nothing.
    GObject stranger(nullptr);
    root.remove_child(stranger);
    ASSERT_EQ(root.children().size(), 2u);
    EXPECT_EQ(root.children()[0], a);
    EXPECT_EQ(root.children()[1], c);
}

TEST(the_event_entry_point_passes_only_timers_on)
{
    s_log.clear();
    Node node("node", nullptr);
    GTimerEvent timer(3);
    GPaintEvent paint({ 0, 0, 10, 10 });
    GKeyEvent key(GEvent::KeyDown, 42);
    GEvent quit(GEvent::Quit);
    GEvent activated(GEvent::WindowActivated);
    // Node overrides just timer_event, so an empty log after these four means that none of them
    // was mistaken for a timer.
    node.event(paint);
    node.event(key);
    node.event(quit);
    node.event(activated);
    EXPECT_EQ(s_log.count(), 0);
    node.event(timer);
    EXPECT_TRUE(s_log.equals({ "timer_event" }));
    s_log.clear();

    // A plain object ignores what a widget would act on.
    GObject plain(nullptr);
    plain.event(paint);
    plain.event(key);
    plain.event(timer);
    EXPECT_TRUE(plain.children().is_empty());
}

DEATH_TEST(an_invalid_event_is_an_internal_error, 253,
    "ASSERTION FAILED: false\ngui/GObject.cpp:", "in virtual void GObject::event(GEvent &)")
{
    GObject object(nullptr);
    // Making an event of type 0 is allowed; it is the delivery that asserts.
    GEvent invalid(GEvent::Invalid);
    object.event(invalid);
}

DEATH_TEST(delete_later_needs_a_main_loop, 253, "ASSERTION FAILED: s_mainGEventLoop", "")
{
    GObject object(nullptr);
    // No GEventLoop is made in this test, so the request fails on the same assertion as
    // GEventLoop::main() does without a loop.
    object.delete_later();
}

DEATH_TEST(a_second_timer_is_refused, 253, "already has a timer!\n", "ASSERTION FAILED: false")
{
    GEventLoop loop;
    GObject object(nullptr);
    // The loop is not run, so the interval is of no importance: the second start is refused
    // because the object already holds timer 1, not because anything fired.
    object.start_timer(100);
    EXPECT_EQ(object.timer_id(), 1);
    object.start_timer(100);
}

DEATH_TEST(stopping_a_timer_the_loop_does_not_know_is_an_error, 253,
    "ASSERTION FAILED: success\ngui/GObject.cpp:", "in void GObject::stop_timer()")
{
    GEventLoop loop;
    GObject object(nullptr);
    object.start_timer(100);
    // Goes behind the object's back: the loop forgets the id while the object still holds it.
    // stop_timer() then asks the loop to remove an id it no longer knows, and the assertion on the
    // result fails.
    EXPECT_TRUE(loop.unregister_timer(object.timer_id()));
    object.stop_timer();
}

PROCESS_TEST(stopping_a_timer_unregisters_it, 0, "", "", "stopped\n")
{
    GEventLoop loop;
    GObject object(nullptr);
    object.start_timer(100);
    // The id is saved before the stop so that the loop can still be asked about it afterwards.
    int id = object.timer_id();
    EXPECT_EQ(id, 1);
    object.stop_timer();
    EXPECT_FALSE(object.has_timer());
    // False means the id was already gone, so stop_timer() did remove it from the loop and did not
    // just clear the object's own state.
    EXPECT_FALSE(loop.unregister_timer(id));
    // A second object's timer gets the next number: ids are never reused.
    GObject other(nullptr);
    other.start_timer(5);
    EXPECT_EQ(other.timer_id(), 2);
    // The timer of other is still registered here. Since other is declared after loop, it is
    // destroyed first, while the main loop still exists.
    printf("stopped\n");
}
