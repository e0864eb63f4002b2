// The pool allocator: layout, first fit, fill patterns, totals and its reports.

#include <GuestTest.h>
#include <new>
#include <stdlib.h>
#include <string.h>

namespace {

struct Header {
    uint16_t first_chunk;
    uint16_t chunk_count;
    uint32_t size;
};

const Header& header_of(const void* data)
{
    return *(static_cast<const Header*>(data) - 1);
}

uint32_t chunk_of(const void* data)
{
    return uint32_t(static_cast<const uint8_t*>(data) - 8 - s_malloc_pool) / 8;
}

bool map_is_clear()
{
    for (uint8_t byte : s_malloc_map) {
        if (byte)
            return false;
    }
    return true;
}

bool all_bytes(const void* data, size_t count, uint8_t value)
{
    auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != value)
            return false;
    }
    return true;
}

// Every case starts from and returns to an empty pool.
#define EXPECT_POOL_EMPTY()                                                                        \
    do {                                                                                           \
        EXPECT_EQ(s_malloc_sum_free, 131072u);                                                     \
        EXPECT_EQ(s_malloc_sum_alloc, 0u);                                                         \
        EXPECT_TRUE(map_is_clear());                                                               \
    } while (0)

// Room for the pool cut into its smallest blocks.
void* s_blocks[MALLOC_CHUNK_COUNT / 2];

} // namespace

TEST(malloc_zero_returns_null_and_changes_nothing)
{
    EXPECT_POOL_EMPTY();
    EXPECT_EQ(malloc(0), nullptr);
    EXPECT_POOL_EMPTY();
    free(nullptr);
    EXPECT_POOL_EMPTY();
}

TEST(block_sizes_round_up_to_chunks)
{
    struct Case {
        size_t size;
        uint16_t chunks;
    };
    const Case cases[] = { { 1, 2 }, { 4, 2 }, { 5, 3 }, { 12, 3 }, { 13, 4 }, { 20, 4 },
        { 100, 14 }, { 1000, 127 } };
    for (const auto& c : cases) {
        GuestTest::context("malloc(%u)", c.size);
        void* p = malloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(header_of(p).chunk_count, c.chunks);
        EXPECT_EQ(header_of(p).size, c.size);
        EXPECT_EQ(header_of(p).first_chunk, chunk_of(p));
        EXPECT_EQ(s_malloc_sum_alloc, c.chunks * 8u);
        EXPECT_EQ(s_malloc_sum_free + s_malloc_sum_alloc, 131072u);
        free(p);
        EXPECT_POOL_EMPTY();
    }
}

TEST(first_blocks_follow_each_other_from_the_pool_start)
{
    EXPECT_POOL_EMPTY();
    void* a = malloc(1);
    void* b = malloc(5);
    void* c = malloc(20);
    EXPECT_EQ(a, static_cast<void*>(s_malloc_pool + 8));
    EXPECT_EQ(chunk_of(b), 2u);
    EXPECT_EQ(chunk_of(c), 5u);
    EXPECT_EQ(uintptr_t(a) % 8, 0u);
    // Chunks 0..8 in use: all of byte 0 and bit 0 of byte 1.
    EXPECT_EQ(s_malloc_map[0], 0xff);
    EXPECT_EQ(s_malloc_map[1], 0x01);
    free(a);
    free(b);
    free(c);
    EXPECT_POOL_EMPTY();
}

TEST(fresh_and_freed_fill_patterns)
{
    auto* p = static_cast<uint8_t*>(malloc(100));
    // The whole data area (14 chunks minus header and check word) reads 0x85.
    EXPECT_TRUE(all_bytes(p, 14 * 8 - 12, 0x85));
    memset(p, 0, 100);
    free(p);
    // The freed block, header and check word included, reads 0x82.
    EXPECT_TRUE(all_bytes(p - 8, 14 * 8, 0x82));
    EXPECT_POOL_EMPTY();
}

TEST(check_word_sits_in_the_last_four_bytes)
{
    auto* p = static_cast<uint8_t*>(malloc(20));
    uint32_t before;
    memcpy(&before, p + 20, 4);
    EXPECT_NE(before, 0x85858585u); // the data area ends where the check word begins
    validate_mallocation(p, "test");
    free(p);
    EXPECT_POOL_EMPTY();
}

TEST(first_fit_reuses_a_freed_block)
{
    void* a = malloc(48);
    free(a);
    void* b = malloc(48);
    EXPECT_EQ(a, b);
    free(b);
    EXPECT_POOL_EMPTY();
}

TEST(hole_too_small_is_skipped_then_filled)
{
    void* a = malloc(20);
    void* b = malloc(20);
    void* c = malloc(20);
    EXPECT_EQ(chunk_of(a), 0u);
    EXPECT_EQ(chunk_of(b), 4u);
    EXPECT_EQ(chunk_of(c), 8u);
    free(b);
    void* d = malloc(28); // five chunks: the four-chunk hole does not fit
    EXPECT_EQ(chunk_of(d), 12u);
    void* e = malloc(20);
    EXPECT_EQ(chunk_of(e), 4u);
    for (void* p : { a, c, d, e })
        free(p);
    EXPECT_POOL_EMPTY();
}

// Chunks 6 and 7 free at the end of map byte 0, all of byte 1 in use: a run
// of three must not count across the full byte into byte 2.
TEST(a_run_never_reaches_across_a_full_map_byte)
{
    void* a = malloc(36); // chunks 0..5
    void* gap = malloc(4); // 6..7
    void* full = malloc(52); // 8..15
    EXPECT_EQ(chunk_of(full), 8u);
    free(gap);
    EXPECT_EQ(s_malloc_map[0], 0x3f);
    EXPECT_EQ(s_malloc_map[1], 0xff);
    void* d = malloc(12); // three chunks
    ASSERT_EQ(chunk_of(d), 16u); // at 6 it would have written over full's header
    EXPECT_EQ(header_of(full).first_chunk, 8u);
    for (void* p : { a, full, d })
        free(p);
    EXPECT_POOL_EMPTY();
}

TEST(largest_request_takes_the_whole_pool)
{
    void* p = malloc(131060);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, static_cast<void*>(s_malloc_pool + 8));
    EXPECT_EQ(s_malloc_sum_free, 0u);
    EXPECT_EQ(s_malloc_sum_alloc, 131072u);
    free(p);
    EXPECT_POOL_EMPTY();
}

TEST(fragmented_pool_returns_null)
{
    size_t count = 0;
    while (s_malloc_sum_free >= 16)
        s_blocks[count++] = malloc(4);
    EXPECT_EQ(count, size_t(MALLOC_CHUNK_COUNT / 2));
    for (size_t i = 0; i < count; i += 2)
        free(s_blocks[i]);
    EXPECT_EQ(s_malloc_sum_free, 65536u);
    // Plenty free in total, but no run of three chunks.
    EXPECT_EQ(malloc(5), nullptr);
    EXPECT_EQ(s_malloc_sum_free, 65536u);
    void* fits = malloc(4);
    EXPECT_EQ(fits, s_blocks[0]);
    free(fits);
    for (size_t i = 1; i < count; i += 2)
        free(s_blocks[i]);
    EXPECT_POOL_EMPTY();
}

TEST(operators_and_kmalloc_use_the_pool)
{
    int* single = new int(5);
    int* array = new int[10];
    void* raw = kmalloc(40);
    for (void* p : { static_cast<void*>(single), static_cast<void*>(array), raw }) {
        EXPECT_GE(static_cast<uint8_t*>(p), s_malloc_pool + 8);
        EXPECT_LT(static_cast<uint8_t*>(p), s_malloc_pool + MALLOC_POOL_SIZE);
    }
    EXPECT_EQ(header_of(array).size, 40u);
    EXPECT_EQ(*single, 5);
    delete single;
    delete[] array;
    kfree(raw);
    struct Sized {
        int value[3];
    };
    Sized* sized = new Sized;
    ::operator delete(sized, sizeof(Sized)); // the sized form frees too
    EXPECT_POOL_EMPTY();
}

DEATH_TEST(malloc_beyond_the_free_total, 253,
    "USERSPACE(1) ASSERTION FAILED: false\nlibc/stdlib.cpp:",
    "malloc(): Out of memory\ns_malloc_sum_free=131072, real_size=00020001\nASSERTION FAILED: "
    "false\nlibc/stdlib.cpp:")
{
    malloc(131061);
}

DEATH_TEST(malloc_of_a_size_that_would_wrap, 253, "ASSERTION FAILED: false",
    "malloc(): Out of memory\ns_malloc_sum_free=131072, real_size=ffffffff\n")
{
    malloc(0xfffffffa);
}

PROCESS_TEST(fragmentation_is_reported_on_stderr, 0, "",
    "malloc(): Out of memory (no consecutive chunks found for size 5)\n", "")
{
    size_t count = 0;
    while (s_malloc_sum_free >= 16)
        s_blocks[count++] = malloc(4);
    for (size_t i = 0; i < count; i += 2)
        free(s_blocks[i]);
    EXPECT_EQ(malloc(5), nullptr);
}

DEATH_TEST(free_with_overwritten_check_word, 253,
    "ASSERTION FAILED: false\nlibc/stdlib.cpp:", ", xorcheck=4141 (expected ")
{
    auto* p = static_cast<uint8_t*>(malloc(20));
    memset(p + 20, 0x41, 4); // one past the data area
    free(p);
}

DEATH_TEST(free_with_zero_size, 253, "ASSERTION FAILED: false\nlibc/stdlib.cpp:",
    ", size=0\nASSERTION FAILED: false\nlibc/stdlib.cpp:")
{
    auto* p = static_cast<uint32_t*>(malloc(20));
    p[-1] = 0;
    free(p);
}

DEATH_TEST(double_free, 253, "ASSERTION FAILED: false", "free() called on bad pointer 0x")
{
    void* p = malloc(20);
    free(p);
    free(p);
}

DEATH_TEST(free_inside_a_block, 253, "ASSERTION FAILED: false", "free() called on bad pointer 0x")
{
    auto* p = static_cast<uint8_t*>(malloc(100));
    free(p + 16);
}

DEATH_TEST(free_of_a_pointer_outside_the_pool, 253, "ASSERTION FAILED: false",
    ", outside the malloc pool\n")
{
    static int not_from_malloc[4];
    free(&not_from_malloc[2]);
}

DEATH_TEST(
    free_of_a_misaligned_pointer, 253, "ASSERTION FAILED: false", ", outside the malloc pool\n")
{
    auto* p = static_cast<uint8_t*>(malloc(100));
    free(p + 1);
}

DEATH_TEST(free_of_a_header_reaching_past_the_pool, 253, "ASSERTION FAILED: false",
    "free() called on bad pointer 0x")
{
    // The last chunks of the pool, with a header claiming more chunks than remain.
    malloc(131060);
    uint8_t* tail = s_malloc_pool + MALLOC_POOL_SIZE - 16;
    auto* fake = reinterpret_cast<Header*>(tail - 8);
    fake->first_chunk = uint16_t(chunk_of(tail));
    fake->chunk_count = 40;
    fake->size = 100;
    free(tail);
}

DEATH_TEST(free_inside_untouched_pool_memory, 253,
    " in void validate_mallocation(void *, const char *)\n", ", size=0\nASSERTION FAILED: false\n")
{
    // The upper half of a fresh pool has never held a block: its bytes are zero.
    free(s_malloc_pool + MALLOC_POOL_SIZE / 2);
}
