// Memory and string primitives: results, and no byte touched outside the destination.

#include <GuestTest.h>
#include <errno.h>
#include <string.h>

namespace {

constexpr size_t s_arena_size = 4096;
// Differs from 0x5a, the byte the memset test writes, so a byte that was missed and a byte written
// too far both show.
constexpr uint8_t s_guard = 0xaa;

// The alignment makes an offset in the case tables the true distance from an 8-byte boundary.
// Without it the rows would not reach the paths they are meant for.
alignas(8) uint8_t s_source[s_arena_size];
alignas(8) uint8_t s_dest[s_arena_size];

// Neighbours differ by 7, and as 7 is odd the pattern repeats only after 256 bytes. A copy shifted
// by less than that is noticed: byte 0 is 3, byte 1 is 10, byte 36 is 255 and byte 37 wraps to 6.
void fill_source()
{
    for (size_t i = 0; i < s_arena_size; ++i)
        s_source[i] = uint8_t(i * 7 + 3);
}

// Every byte of the arena outside [offset, offset + count) still holds the guard.
bool guards_intact(size_t offset, size_t count)
{
    // Relies on the caller having filled s_dest with s_guard just before the call under test. With
    // a count of 0 no index falls inside the range, so the whole arena must be untouched.
    for (size_t i = 0; i < s_arena_size; ++i) {
        if ((i < offset || i >= offset + count) && s_dest[i] != s_guard)
            return false;
    }
    return true;
}

struct CopyCase {
    size_t dest_offset;
    size_t src_offset;
    size_t count;
};

// Offsets are from 8-byte aligned arenas: 4 is "4 bytes past an 8-byte boundary".
const CopyCase s_copy_cases[] = {
    { 4, 0, 1500 }, // MMX path with a 4-byte head to align the destination
    { 0, 0, 1024 }, // 16 blocks, no tail
    { 0, 0, 1030 }, // 16 blocks and a 6-byte tail
    { 1, 3, 1100 }, // misaligned both sides
    { 7, 5, 2047 },
    { 3, 3, 1023 }, // largest small copy
    { 0, 0, 12 }, // smallest word copy
    { 0, 0, 11 },
    { 4, 4, 13 }, // three words and one byte
    { 1, 0, 20 }, // byte by byte
    { 0, 0, 1 },
    { 5, 0, 0 },
};

} // namespace

TEST(memcpy_copies_exactly_the_range)
{
    fill_source();
    for (const auto& c : s_copy_cases) {
        GuestTest::context("dest +%u, source +%u, %u bytes", c.dest_offset, c.src_offset, c.count);
        // Refilled for each case, or the bytes copied by the previous one would count as damage.
        memset(s_dest, s_guard, sizeof(s_dest));
        void* result = memcpy(s_dest + c.dest_offset, s_source + c.src_offset, c.count);
        EXPECT_EQ(result, static_cast<void*>(s_dest + c.dest_offset));
        EXPECT_EQ(memcmp(s_dest + c.dest_offset, s_source + c.src_offset, c.count), 0);
        EXPECT_TRUE(guards_intact(c.dest_offset, c.count));
    }
}

TEST(mmx_memcpy_direct)
{
    fill_source();
    for (size_t dest_offset : { 0u, 1u, 6u }) {
        GuestTest::context("dest +%u", dest_offset);
        memset(s_dest, s_guard, sizeof(s_dest));
        // 1087 bytes are 16 blocks of 64 and a tail of 63, the longest tail possible. Called
        // directly, so the result does not depend on which path memcpy chooses.
        void* result = mmx_memcpy(s_dest + dest_offset, s_source + 2, 1024 + 63);
        EXPECT_EQ(result, static_cast<void*>(s_dest + dest_offset));
        EXPECT_EQ(memcmp(s_dest + dest_offset, s_source + 2, 1024 + 63), 0);
        EXPECT_TRUE(guards_intact(dest_offset, 1024 + 63));
    }
}

TEST(memset_fills_exactly_the_range)
{
    struct Case {
        size_t offset;
        size_t count;
    };
    const Case cases[]
        = { { 0, 13 }, { 1, 13 }, { 0, 12 }, { 0, 11 }, { 2, 1000 }, { 4, 3000 }, { 3, 0 } };
    for (const auto& c : cases) {
        GuestTest::context("dest +%u, %u bytes", c.offset, c.count);
        memset(s_dest, s_guard, sizeof(s_dest));
        void* result = memset(s_dest + c.offset, 0x15a, c.count); // only the low byte counts
        EXPECT_EQ(result, static_cast<void*>(s_dest + c.offset));
        // Starts true and is only ever cleared, so the case with a count of 0 passes without
        // looking at a byte.
        bool filled = true;
        for (size_t i = 0; i < c.count; ++i)
            filled &= s_dest[c.offset + i] == 0x5a;
        EXPECT_TRUE(filled);
        EXPECT_TRUE(guards_intact(c.offset, c.count));
    }
}

TEST(memmove_handles_overlap_both_ways)
{
    char text[] = "abcdefghij";
    // The destination lies above the source, so the copy must run from the end. Going forward
    // would read bytes already overwritten and give "abababahij".
    EXPECT_EQ(memmove(text + 2, text, 5), static_cast<void*>(text + 2));
    EXPECT_STREQ(text, "ababcdehij");
    char other[] = "abcdefghij";
    // The destination lies below the source, so the copy must run from the start. Going backward
    // would give "ghfghfghij".
    memmove(other, other + 3, 5);
    EXPECT_STREQ(other, "defghfghij");
}

TEST(memcmp_compares_unsigned_bytes)
{
    struct Case {
        const char* a;
        const char* b;
        size_t count;
        int expected;
    };
    // The results are exactly -1, 0 and 1, which is more than the standard's promise of a sign.
    // The rows with 0x80 and 0xff would come out reversed if bytes were compared as signed.
    const Case cases[] = {
        { "abc", "abd", 3, -1 },
        { "abc", "abd", 2, 0 },
        { "abd", "abc", 3, 1 },
        { "\x80", "\x7f", 1, 1 },
        { "\x7f", "\x80", 1, -1 },
        { "\xff", "\x00", 1, 1 },
        { "hello", "hello", 5, 0 },
        { "x", "y", 0, 0 },
    };
    for (const auto& c : cases) {
        // The index comes from the address of c, which works only while the loop takes its cases
        // by reference.
        GuestTest::context("case %u", unsigned(&c - cases));
        EXPECT_EQ(memcmp(c.a, c.b, c.count), c.expected);
    }
}

TEST(string_functions)
{
    EXPECT_EQ(strlen(""), 0u);
    EXPECT_EQ(strlen("spawn"), 5u);

    char buffer[8];
    memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(strcpy(buffer, "abc"), buffer);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'z'); // stops after the terminating zero

    EXPECT_EQ(strcmp("abc", "abc"), 0);
    // Only the sign is checked here, unlike the exact values asked of memcmp above.
    EXPECT_LT(strcmp("abc", "abd"), 0);
    EXPECT_GT(strcmp("abcd", "abc"), 0);
    EXPECT_GT(strcmp("\x80", "\x7f"), 0);
}

TEST(primitives_leave_errno_alone)
{
    // A nonzero value, so that a reset to 0, as a successful system-call wrapper does, would be
    // noticed too.
    errno = EBADF;
    char buffer[16];
    memset(buffer, 0, sizeof(buffer));
    memcpy(buffer, "text", 5);
    memcmp(buffer, "text", 5);
    strlen(buffer);
    strcpy(buffer, "more");
    EXPECT_EQ(errno, EBADF);
}

DEATH_TEST(mmx_memcpy_below_1024_bytes, 253,
    "USERSPACE(1) ASSERTION FAILED: len >= 1024\nTul/StdLibExtras.cpp:",
    " in void *mmx_memcpy(void *, const void *, size_t)\n")
{
    // One byte below the limit, so the check is tested right at its edge.
    mmx_memcpy(s_dest, s_source, 1023);
}
