/*
 * Tests the counted, immutable text behind String, and the null and empty cases that set it apart.
 * Tests on StringImpl::create look at length, chomping, inner NUL bytes and block layout; tests on
 * String follow retain counts through copies, moves and assignments. One process test breaks up
 * the allocator's pool to see what happens when no block can be had. The death tests index just
 * past the text, or into a String without any.
 */
#include "TestSupport.h"
#include <GuestTest.h>
#include <Tul/StringImpl.h>
#include <Tul/TulString.h>
#include <string.h>

namespace {

// The pointer comes back without a count of its own. That is enough here because the shared
// instance keeps itself alive.
StringImpl* shared_empty()
{
    // Makes the shared instance exist, so heap measurements that follow do
    // not count its one-time allocation.
    StringImpl::create("", NoChomp);
    return Tul::s_the_empty_stringimpl;
}

// The allocator keeps each block's requested size in the word before it.
uint32_t requested_block_size(const void* block)
{
    return static_cast<const uint32_t*>(block)[-1];
}

} // namespace

TEST(null_pointer_gives_null_from_every_form)
{
    // A null text wins over the length given with it.
    EXPECT_EQ(StringImpl::create(nullptr, 3, NoChomp).ptr(), nullptr);
    EXPECT_EQ(StringImpl::create(nullptr, Chomp).ptr(), nullptr);
    String null_string(static_cast<const char*>(nullptr));
    EXPECT_TRUE(null_string.is_null());
    EXPECT_EQ(null_string.characters(), nullptr);
    EXPECT_EQ(null_string.length(), 0u);
    String default_string;
    EXPECT_TRUE(default_string.is_null());
    EXPECT_EQ(default_string.characters(), nullptr);
}

TEST(every_empty_text_shares_one_instance)
{
    StringImpl* empty = shared_empty();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_EQ(empty->characters()[0], '\0');

    struct Case {
        const char* text;
        size_t length;
    };
    // A length of 0 or a NUL as the first byte is enough to get the shared instance. So "\0bc"
    // counts as empty in spite of its length of 3, and the chomp setting makes no difference.
    const Case cases[] = {
        { "", 0 },
        { "", 5 },
        { "abc", 0 },
        { "\0bc", 3 },
    };
    HeapProbe heap;
    for (auto& c : cases) {
        // Other holders may exist already, so the checks below are relative to this count.
        int before = empty->retain_count();
        auto impl = StringImpl::create(c.text, c.length, Chomp);
        EXPECT_EQ(impl.ptr(), empty);
        EXPECT_EQ(empty->retain_count(), before + 1);
        auto again = StringImpl::create(c.text, c.length, NoChomp);
        EXPECT_EQ(again.ptr(), empty);
        EXPECT_EQ(empty->retain_count(), before + 2);
    }
    String empty_string("");
    EXPECT_FALSE(empty_string.is_null());
    EXPECT_TRUE(empty_string.is_empty());
    EXPECT_EQ(empty_string.impl(), empty);
    EXPECT_STREQ(empty_string.characters(), "");
    EXPECT_EQ(heap.outstanding(), 0u);
    // The shared instance keeps its own reference: it is never freed.
    EXPECT_GE(empty->retain_count(), 1);
}

TEST(text_lives_in_one_block_behind_the_fixed_fields)
{
    static_assert(sizeof(StringImpl) == 20);
    HeapProbe heap;
    {
        String text("hello");
        StringImpl* impl = text.impl();
        ASSERT_TRUE(impl);
        EXPECT_EQ(impl->retain_count(), 1);
        EXPECT_EQ(impl->length(), 5u);
        EXPECT_EQ(text.length(), 5u);
        EXPECT_EQ(impl->characters(), reinterpret_cast<const char*>(impl) + sizeof(StringImpl));
        // For "hello" this is 20 + 5 + 1 = 26 bytes: the fields, the text and its terminating NUL.
        EXPECT_EQ(requested_block_size(impl), sizeof(StringImpl) + 5 + 1);
        EXPECT_STREQ(text.characters(), "hello");
        EXPECT_EQ(text.characters()[5], '\0');
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(create_copies_the_given_length_and_chomps_one_line_feed)
{
    struct Case {
        const char* text;
        size_t length;
        ShouldChomp chomp;
        size_t expected_length;
        const char* expected;
    };
    // At most one line feed goes, and only from the end of the given length: "abc\ndef" with
    // length 4 ends in one and gives "abc". Carriage returns, spaces and tabs stay. The row that
    // casts 7 expects the same result as Chomp.
    const Case cases[] = {
        { "abc\n", 4, Chomp, 3, "abc" },
        { "abc\n", 4, NoChomp, 4, "abc\n" },
        { "abc\n", 4, static_cast<ShouldChomp>(7), 3, "abc" },
        { "abc\n\n", 5, Chomp, 4, "abc\n" },
        { "abc\r\n", 5, Chomp, 4, "abc\r" },
        { "abc\r", 4, Chomp, 4, "abc\r" },
        { "abc \t", 5, Chomp, 5, "abc \t" },
        { "abcdef", 3, NoChomp, 3, "abc" },
        { "abc\ndef", 4, Chomp, 3, "abc" },
        { "x", 1, Chomp, 1, "x" },
    };
    HeapProbe heap;
    for (auto& c : cases) {
        auto impl = StringImpl::create(c.text, c.length, c.chomp);
        ASSERT_TRUE(impl);
        EXPECT_EQ(impl->length(), c.expected_length);
        EXPECT_EQ(memcmp(impl->characters(), c.expected, c.expected_length), 0);
        // The terminator stands right behind the kept text, even where the source went on, as with
        // "abcdef" cut to 3.
        EXPECT_EQ(impl->characters()[c.expected_length], '\0');
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(two_argument_create_measures_with_strlen)
{
    auto chomped = StringImpl::create("line\n", Chomp);
    EXPECT_EQ(chomped->length(), 4u);
    EXPECT_STREQ(chomped->characters(), "line");
    auto kept = StringImpl::create("line\n", NoChomp);
    EXPECT_EQ(kept->length(), 5u);
}

TEST(inner_nul_bytes_are_copied_and_counted)
{
    // Measuring with strlen would give 1; the explicit length carries all three bytes over.
    auto impl = StringImpl::create("a\0c", 3, NoChomp);
    ASSERT_TRUE(impl);
    EXPECT_EQ(impl->length(), 3u);
    EXPECT_EQ((*impl)[0], 'a');
    EXPECT_EQ((*impl)[1], '\0');
    EXPECT_EQ((*impl)[2], 'c');
}

TEST(chomping_a_lone_line_feed_gives_a_private_empty_instance)
{
    StringImpl* empty = shared_empty();
    // The first byte is not NUL and the length is not 0, so create does not take the shared
    // instance. Chomping then leaves a block of its own with length 0, and is_empty can't rely on
    // comparing with the shared pointer.
    auto impl = StringImpl::create("\n", 1, Chomp);
    ASSERT_TRUE(impl);
    EXPECT_NE(impl.ptr(), empty);
    EXPECT_EQ(impl->length(), 0u);
    EXPECT_EQ(impl->characters()[0], '\0');
    String text(move(impl));
    EXPECT_TRUE(text.is_empty());
    EXPECT_FALSE(text.is_null());
}

TEST(copies_share_the_characters_and_count_them)
{
    HeapProbe heap;
    alignas(String) unsigned char storage[sizeof(String)];
    {
        String original("shared");
        StringImpl* impl = original.impl();
        EXPECT_EQ(impl->retain_count(), 1);
        {
            String copy(original);
            EXPECT_EQ(copy.impl(), impl);
            EXPECT_EQ(copy.characters(), original.characters());
            EXPECT_EQ(impl->retain_count(), 2);
        }
        EXPECT_EQ(impl->retain_count(), 1);
        // The count passes to the String in the buffer, so the destructor call below drops the
        // last reference and frees the text.
        auto* last = new (storage) String(move(original));
        EXPECT_TRUE(original.is_null());
        EXPECT_EQ(impl->retain_count(), 1);
        last->~String();
    }
    EXPECT_EQ(word_left_in(storage), 0xE0E0E0E0u);
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(assignment_keeps_counts_right)
{
    HeapProbe heap;
    {
        String a("first");
        String b("second");
        StringImpl* first = a.impl();
        StringImpl* second = b.impl();

        auto& alias = a;
        a = alias;
        EXPECT_EQ(first->retain_count(), 1);
        a = move(alias);
        EXPECT_EQ(a.impl(), first);
        EXPECT_EQ(first->retain_count(), 1);

        String c(a);
        a = c; // already the same characters
        EXPECT_EQ(a.impl(), first);
        EXPECT_EQ(first->retain_count(), 2);

        // The first text loses one of its two holders and the second gains one.
        c = b;
        EXPECT_EQ(c.impl(), second);
        EXPECT_EQ(first->retain_count(), 1);
        EXPECT_EQ(second->retain_count(), 2);

        // The first text loses its last holder and is freed. The second stays at 2, now held by a
        // and c.
        a = move(b);
        EXPECT_TRUE(b.is_null());
        EXPECT_EQ(b.characters(), nullptr);
        EXPECT_EQ(a.impl(), second);
        EXPECT_EQ(second->retain_count(), 2);
        EXPECT_STREQ(a.characters(), "second");
    }
    EXPECT_EQ(heap.outstanding(), 0u);
}

TEST(indexing_reads_each_character)
{
    String text("ab");
    EXPECT_EQ(text[0], 'a');
    EXPECT_EQ(text[1], 'b');
}

namespace {
// A static array, so that keeping track of the blocks takes nothing from the pool being filled.
// Its size allows for one block per two chunks.
void* s_small_blocks[MALLOC_CHUNK_COUNT / 2];
} // namespace

// With the pool cut into two-chunk holes no text block fits; the allocator
// says so on stderr and create gives null instead of writing through it.
PROCESS_TEST(text_that_finds_no_room_gives_the_null_string, 0, "",
    "malloc(): Out of memory (no consecutive chunks found for size 49)\n", "")
{
    // Has to come before the pool is filled, because making the shared instance takes a block.
    StringImpl* empty = shared_empty();
    size_t count = 0;
    // Takes small blocks until fewer than 16 bytes are free.
    while (s_malloc_sum_free >= 16)
        s_small_blocks[count++] = malloc(4);
    // Frees every second block, so that a block still in use separates the holes and they can't
    // join into a larger one.
    for (size_t i = 0; i < count; i += 2)
        free(s_small_blocks[i]);

    // Needs 20 + 28 + 1 = 49 bytes, the size named in the expected message.
    String text("twenty-eight characters long");
    EXPECT_TRUE(text.is_null());
    EXPECT_EQ(text.characters(), nullptr);
    // The shared empty instance needs no room.
    auto impl = StringImpl::create("", NoChomp);
    EXPECT_EQ(impl.ptr(), empty);
}

// Index 2 equals the length. The terminating NUL is stored there, but indexing covers the text
// alone.
DEATH_TEST(index_at_the_end_fails, 253, "ASSERTION FAILED: i < m_length\nTul/StringImpl.h:",
    "ASSERTION FAILED: i < m_length\nTul/StringImpl.h:")
{
    String text("ab");
    (void)text[2];
}

// With a length of 0 there is no valid index, not even 0.
DEATH_TEST(index_into_the_empty_string_fails, 253, "ASSERTION FAILED: i < m_length",
    "ASSERTION FAILED: i < m_length")
{
    String text("");
    (void)text[0];
}

// A null String has no StringImpl to ask for a length, so String's own check must fire first.
DEATH_TEST(index_into_the_null_string_fails, 253,
    "ASSERTION FAILED: m_impl\nTul/TulString.h:", "ASSERTION FAILED: m_impl\nTul/TulString.h:")
{
    String text;
    (void)text[0];
}
