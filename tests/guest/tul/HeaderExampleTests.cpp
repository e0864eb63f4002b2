// The usage examples at the top of the foundation's headers, compiled and run
// as the headers show them (the build copies each out of its header), and
// what their comments claim checked after them. Each leaves nothing on the heap.

#include "TestSupport.h"
#include <GuestTest.h>
#include <Tul/Function.h>
#include <Tul/HashMap.h>
#include <Tul/RetainPtr.h>
#include <Tul/Vector.h>

TEST(vector_example)
{
    HeapProbe heap;
    {
#include "examples/Vector.inc"
        EXPECT_EQ(sides.size(), 1u);
        EXPECT_EQ(sides[0], 960);
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(hash_map_example)
{
    HeapProbe heap;
    {
#include "examples/HashMap.inc"
        EXPECT_EQ(width, 640);
        EXPECT_EQ(widths.size(), 1u);
        EXPECT_TRUE(widths.find(8) == widths.end());
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(function_example)
{
    HeapProbe heap;
    {
#include "examples/Function.inc"
        EXPECT_EQ(four, 4);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(empty);
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(retain_ptr_example)
{
    HeapProbe heap;
    {
#include "examples/RetainPtr.inc"
        EXPECT_EQ(size, 16);
        EXPECT_TRUE(!icon);
        EXPECT_EQ(shared->retain_count(), 1);
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}
