/*
 * Checks the integer arithmetic of rectangles, points and sizes, mostly by running tables of
 * inputs and expected results through the calls under test. The rule behind many of the numbers is
 * that right and bottom edges are inclusive, so a rectangle at 10 of width 30 ends at 39. Where an
 * operation has both an in-place form and one that returns a new rectangle, the two are held to
 * the same result, and the returning form must leave its inputs alone. No window or painter is
 * needed, and the tests share no state.
 */
#include <GuestTest.h>
#include <Rastel/Rect.h>

namespace GuestTest {
// Failed checks show the rectangle itself.
void print_value(const Rect& rect);
} // namespace GuestTest

// The declaration above has to come first: a function can be defined with a qualified name only if
// its namespace has already declared it. A rectangle prints as Rect(1, 2, 3, 4).
void GuestTest::print_value(const Rect& rect)
{
    print_string("Rect(");
    show(rect.x());
    print_string(", ");
    show(rect.y());
    print_string(", ");
    show(rect.width());
    print_string(", ");
    show(rect.height());
    print_string(")");
}

TEST(edges_are_inclusive)
{
    Rect rect(10, 20, 30, 40);
    EXPECT_EQ(rect.left(), 10);
    EXPECT_EQ(rect.top(), 20);
    EXPECT_EQ(rect.right(), 39);
    EXPECT_EQ(rect.bottom(), 59);

    struct Case {
        int x, y;
        bool inside;
    };
    // The four corners and a point in the middle are inside. Then comes one step past each side,
    // and last a point past both the right and the bottom.
    const Case cases[] = {
        { 10, 20, true },
        { 39, 59, true },
        { 39, 20, true },
        { 10, 59, true },
        { 25, 40, true },
        { 40, 20, false },
        { 10, 60, false },
        { 9, 20, false },
        { 10, 19, false },
        { 40, 60, false },
    };
    for (auto& c : cases) {
        EXPECT_EQ(rect.contains(c.x, c.y), c.inside);
        EXPECT_EQ(rect.contains(Point(c.x, c.y)), c.inside);
    }
}

TEST(empty_and_null_rectangles)
{
    struct Case {
        Rect rect;
        bool empty;
        bool null;
    };
    // A width or height of 0 or less makes a rectangle empty. Being null takes more: Rect(5, 5, 0,
    // 3) is empty but not null.
    const Case cases[] = {
        { Rect(), true, true },
        { Rect(0, 0, 0, 0), true, true },
        { Rect(5, 5, 0, 3), true, false },
        { Rect(5, 5, 3, 0), true, false },
        { Rect(0, 0, -1, 5), true, false },
        { Rect(0, 0, 1, 1), false, false },
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.rect.is_empty(), c.empty);
        EXPECT_EQ(c.rect.is_null(), c.null);
    }
    // A rectangle of width or height 0 holds no point, not even its location.
    EXPECT_FALSE(Rect(0, 0, 0, 0).contains(0, 0));
    EXPECT_FALSE(Rect(5, 5, 0, 3).contains(5, 5));
    EXPECT_FALSE(Rect(5, 5, 3, 0).contains(5, 5));
}

TEST(intersection_is_the_overlap_or_all_zero)
{
    struct Case {
        Rect a, b, overlap;
        bool intersects;
    };
    // Touching is not overlapping: the first rectangle's last column is 9, so one starting at 10
    // misses it, while one starting at (9, 9) shares a single pixel.
    const Case cases[] = {
        { Rect(0, 0, 10, 10), Rect(5, 5, 10, 10), Rect(5, 5, 5, 5), true },
        { Rect(0, 0, 10, 10), Rect(10, 0, 5, 5), Rect(0, 0, 0, 0), false },
        { Rect(0, 0, 10, 10), Rect(20, 20, 5, 5), Rect(0, 0, 0, 0), false },
        { Rect(0, 0, 10, 10), Rect(9, 9, 5, 5), Rect(9, 9, 1, 1), true },
        { Rect(0, 0, 10, 10), Rect(2, 3, 4, 5), Rect(2, 3, 4, 5), true },
        { Rect(-5, -5, 10, 10), Rect(0, 0, 10, 10), Rect(0, 0, 5, 5), true },
        { Rect(0, 0, 10, 10), Rect(0, 10, 10, 5), Rect(0, 0, 0, 0), false },
        // A 0 x 0 rectangle inside another one reports an overlap, yet the
        // intersection is empty.
        { Rect(0, 0, 10, 10), Rect(5, 5, 0, 0), Rect(0, 0, 0, 0), true },
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.a.intersects(c.b), c.intersects);
        EXPECT_EQ(c.b.intersects(c.a), c.intersects);
        Rect in_place = c.a;
        in_place.intersect(c.b);
        EXPECT_EQ(in_place, c.overlap);
        // The operands are swapped compared with the in-place call, so the result must not depend
        // on their order.
        EXPECT_EQ(Rect::intersection(c.b, c.a), c.overlap);
    }
}

TEST(static_intersection_leaves_its_inputs_alone)
{
    const Rect a(0, 0, 10, 10);
    const Rect b(5, 5, 10, 10);
    Rect result = Rect::intersection(a, b);
    EXPECT_EQ(result, Rect(5, 5, 5, 5));
    EXPECT_EQ(a, Rect(0, 0, 10, 10));
    EXPECT_EQ(b, Rect(5, 5, 10, 10));
}

TEST(shrinking_takes_the_larger_half_off_the_far_side)
{
    struct Case {
        Rect rect;
        int w, h;
        Rect expected;
    };
    // The location moves by half the amount, truncated toward zero, and the size drops by all of
    // it. Shrinking 50 by 3 gives location 1 and size 47: one column goes on the near side, two on
    // the far side. With -3 the location moves to -1 and the width grows to 13. Sizes are not held
    // at 0: 2 - 4 stays -2.
    const Case cases[] = {
        { Rect(0, 0, 50, 50), 2, 2, Rect(1, 1, 48, 48) },
        { Rect(0, 0, 50, 50), -2, -2, Rect(-1, -1, 52, 52) },
        { Rect(0, 0, 50, 50), 3, 3, Rect(1, 1, 47, 47) },
        { Rect(0, 0, 10, 10), 3, 3, Rect(1, 1, 7, 7) },
        { Rect(0, 0, 10, 10), -3, 0, Rect(-1, 0, 13, 10) },
        { Rect(4, 6, 2, 2), 4, 6, Rect(6, 9, -2, -4) },
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.rect.shrunken(c.w, c.h), c.expected);
        Rect in_place = c.rect;
        in_place.shrink(c.w, c.h);
        EXPECT_EQ(in_place, c.expected);
    }
    Rect original(0, 0, 50, 50);
    (void)original.shrunken(2, 2);
    EXPECT_EQ(original, Rect(0, 0, 50, 50));
}

TEST(center_and_translation)
{
    struct Case {
        Rect rect;
        Point center;
    };
    // The centre is the location plus half the size, rounded toward zero: 10 + 5 / 2 = 12 and 20 +
    // 7 / 2 = 23.
    const Case cases[] = {
        { Rect(0, 0, 10, 10), Point(5, 5) }, { Rect(10, 20, 5, 7), Point(12, 23) },
        { Rect(0, 0, -3, -5), Point(-1, -2) }, // truncates toward zero
    };
    for (auto& c : cases)
        EXPECT_TRUE(c.rect.center() == c.center);

    Rect rect(1, 2, 3, 4);
    Rect moved = rect.translated(Point(10, -20));
    EXPECT_EQ(moved, Rect(11, -18, 3, 4));
    EXPECT_EQ(rect, Rect(1, 2, 3, 4));
    EXPECT_TRUE(Point(1, 2) + Point(3, -4) == Point(4, -2));
}

TEST(equality_compares_every_member)
{
    const Rect base(1, 2, 3, 4);
    EXPECT_TRUE(base == Rect(Point(1, 2), Size(3, 4)));
    // Each entry differs from base in exactly one member, so a comparison that skipped a member
    // would fail on its entry.
    const Rect different[]
        = { Rect(9, 2, 3, 4), Rect(1, 9, 3, 4), Rect(1, 2, 9, 4), Rect(1, 2, 3, 9) };
    for (auto& other : different) {
        EXPECT_FALSE(base == other);
        EXPECT_TRUE(base != other);
    }
}

TEST(accessors_and_defaults)
{
    // Usable in constants: the guest runs no static constructors.
    static_assert(Rect(10, 20, 30, 40).right() == 39);
    // As a static_assert this also requires intersection and == to work at compile time.
    static_assert(Rect::intersection(Rect(0, 0, 10, 10), Rect(5, 5, 10, 10)) == Rect(5, 5, 5, 5));
    // Negative sizes are stored as given, neither clamped nor turned round.
    Rect rect(Point(-7, 8), Size(9, -10));
    EXPECT_EQ(rect.x(), -7);
    EXPECT_EQ(rect.y(), 8);
    EXPECT_EQ(rect.width(), 9);
    EXPECT_EQ(rect.height(), -10);
    EXPECT_TRUE(rect.location() == Point(-7, 8));
    EXPECT_TRUE(rect.size() == Size(9, -10));
    EXPECT_EQ(Point().x(), 0);
    EXPECT_EQ(Point().y(), 0);
    EXPECT_EQ(Size().width(), 0);
    EXPECT_EQ(Size().height(), 0);
    EXPECT_EQ(Rect(), Rect(0, 0, 0, 0));
}

TEST(window_server_records_convert_member_by_member)
{
    static_assert(sizeof(Rect) == sizeof(GUI_Rect));
    static_assert(sizeof(Point) == sizeof(GUI_Point));
    // Copy initialisation compiles only if the conversion is implicit. The four values all differ,
    // so swapped members would show.
    GUI_Rect record = Rect(-1, 2, 300, 60);
    EXPECT_EQ(record.x, -1);
    EXPECT_EQ(record.y, 2);
    EXPECT_EQ(record.width, 300);
    EXPECT_EQ(record.height, 60);
    EXPECT_EQ(Rect(GUI_Rect { 5, 6, 7, 8 }), Rect(5, 6, 7, 8));

    GUI_Point point_record = Point(70, -20);
    EXPECT_EQ(point_record.x, 70);
    EXPECT_EQ(point_record.y, -20);
    EXPECT_TRUE(Point(GUI_Point { 3, 4 }) == Point(3, 4));
}
