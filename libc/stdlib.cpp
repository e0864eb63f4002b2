#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// The allocator: one pool of 8-byte chunks and a bitmap of the chunks in use.
// A block is n chunks: a header (first chunk, chunk count, requested size),
// the caller's data from offset 8, and a check word in its last 4 bytes.

namespace {

struct BlockHeader {
    uint16_t first_chunk;
    uint16_t chunk_count;
    uint32_t size;
};
static_assert(sizeof(BlockHeader) == 8);

constexpr uint32_t s_header_size = sizeof(BlockHeader);
constexpr uint32_t s_overhead = s_header_size + 4;
constexpr uint32_t s_xorcheck_constant = 0x5eed1e55;
constexpr uint8_t s_fresh_fill = 0x85;
constexpr uint8_t s_freed_fill = 0x82;

uint32_t xorcheck(const BlockHeader& header);
void mark_chunks(uint32_t first, uint32_t count, bool in_use);
int find_free_run(uint32_t needed);
BlockHeader* header_in_pool(void* pointer, const char* caller);
uint32_t stored_check_word(const BlockHeader* header, void* pointer, const char* caller);

} // namespace

extern "C" {

uint8_t* s_malloc_pool;
uint8_t s_malloc_map[MALLOC_CHUNK_COUNT / 8];
uint32_t s_malloc_sum_free = MALLOC_POOL_SIZE;
uint32_t s_malloc_sum_alloc;

void* malloc(size_t size)
{
    if (size == 0)
        return nullptr;
    uint32_t real_size = size > UINT32_MAX - s_overhead ? UINT32_MAX : size + s_overhead;
    if (s_malloc_sum_free < real_size) {
        fprintf(stderr, "malloc(): Out of memory\ns_malloc_sum_free=%u, real_size=%x\n",
            s_malloc_sum_free, real_size);
        ASSERT_NOT_REACHED();
    }
    uint32_t chunk_count = real_size / MALLOC_CHUNK_SIZE + (real_size % MALLOC_CHUNK_SIZE ? 1 : 0);
    int first = find_free_run(chunk_count);
    if (first < 0) {
        fprintf(
            stderr, "malloc(): Out of memory (no consecutive chunks found for size %u)\n", size);
        return nullptr;
    }

    uint32_t block_size = chunk_count * MALLOC_CHUNK_SIZE;
    uint8_t* block = s_malloc_pool + uint32_t(first) * MALLOC_CHUNK_SIZE;
    auto* header = reinterpret_cast<BlockHeader*>(block);
    header->first_chunk = uint16_t(first);
    header->chunk_count = uint16_t(chunk_count);
    header->size = size;
    uint32_t check = xorcheck(*header);
    memcpy(block + block_size - 4, &check, 4);

    mark_chunks(uint32_t(first), chunk_count, true);
    s_malloc_sum_alloc += block_size;
    s_malloc_sum_free -= block_size;

    memset(block + s_header_size, s_fresh_fill, block_size - s_overhead);
    return block + s_header_size;
}

void __malloc_init()
{
    s_malloc_pool = static_cast<uint8_t*>(
        mmap(nullptr, MALLOC_POOL_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0, 0));
    if (s_malloc_pool == MAP_FAILED) {
        // Without its pool the process could not allocate anything.
        perror("mmap of the malloc pool failed");
        abort();
    }
    if (set_mmap_name(s_malloc_pool, MALLOC_POOL_SIZE, "malloc pool") < 0)
        perror("set_mmap_name failed");
}

void free(void* pointer)
{
    if (!pointer)
        return;
    validate_mallocation(pointer, "free()");
    auto* header = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(pointer) - s_header_size);
    uint32_t first = header->first_chunk;
    uint32_t block_size = header->chunk_count * MALLOC_CHUNK_SIZE;
    mark_chunks(first, header->chunk_count, false);
    s_malloc_sum_alloc -= block_size;
    s_malloc_sum_free += block_size;
    memset(header, s_freed_fill, block_size);
}

// The checks free makes before it trusts a block. Nothing is read outside
// the pool: the pointer is checked before its header is read, and the
// header's chunks before the check word at the block's end. A header that
// is not a block's own (a pointer malloc never returned, a block freed
// before) is reported in the same way as a broken one.
void validate_mallocation(void* pointer, const char* caller)
{
    BlockHeader* header = header_in_pool(pointer, caller);
    if (header->size == 0) {
        fprintf(stderr, "%s called on bad pointer %p, size=0\n", caller, pointer);
        ASSERT_NOT_REACHED();
    }
    uint32_t stored = stored_check_word(header, pointer, caller);
    if (uint32_t expected = xorcheck(*header); stored != expected) {
        fprintf(stderr, "%s called on bad pointer %p, xorcheck=%w (expected %w)\n", caller, pointer,
            stored, expected);
        ASSERT_NOT_REACHED();
    }
}

void* kmalloc(size_t size)
{
    return malloc(size);
}
void kfree(void* pointer)
{
    free(pointer);
}

} // extern "C"

namespace {

uint32_t xorcheck(const BlockHeader& header)
{
    return ((uint32_t(header.first_chunk) << 16) | header.chunk_count) ^ header.size
        ^ s_xorcheck_constant;
}

bool chunk_in_use(uint32_t chunk)
{
    return s_malloc_map[chunk / 8] & (1u << (chunk % 8));
}

void mark_chunks(uint32_t first, uint32_t count, bool in_use)
{
    for (uint32_t chunk = first; chunk < first + count; ++chunk) {
        uint8_t bit = uint8_t(1u << (chunk % 8));
        if (in_use)
            s_malloc_map[chunk / 8] |= bit;
        else
            s_malloc_map[chunk / 8] &= uint8_t(~bit);
    }
}

} // namespace

extern "C" {

// Process end: no stream is flushed and no handler runs.

[[noreturn]] void exit(int status)
{
    _exit(status);
    ASSERT_NOT_REACHED();
}

[[noreturn]] void abort()
{
    exit(253);
}

} // extern "C"

namespace {

// The lowest-numbered run of `needed` free chunks, or -1.
int find_free_run(uint32_t needed)
{
    uint32_t run_start = 0;
    uint32_t run_length = 0;
    for (uint32_t byte = 0; byte < MALLOC_CHUNK_COUNT / 8; ++byte) {
        uint8_t bits = s_malloc_map[byte];
        if (bits == 0xff) {
            run_length = 0;
            continue;
        }
        for (uint32_t bit = 0; bit < 8; ++bit) {
            if (bits & (1u << bit)) {
                run_length = 0;
                continue;
            }
            if (run_length == 0)
                run_start = byte * 8 + bit;
            if (++run_length == needed)
                return int(run_start);
        }
    }
    return -1;
}

// The header in front of a data pointer; a pointer that cannot be a data
// area of the pool stops the process.
BlockHeader* header_in_pool(void* pointer, const char* caller)
{
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto pool = reinterpret_cast<uintptr_t>(s_malloc_pool);
    if (address < pool + s_header_size || address >= pool + MALLOC_POOL_SIZE
        || (address - pool) % MALLOC_CHUNK_SIZE != 0) {
        fprintf(stderr, "%s called on bad pointer %p, outside the malloc pool\n", caller, pointer);
        ASSERT_NOT_REACHED();
    }
    return reinterpret_cast<BlockHeader*>(address - s_header_size);
}

// The check word at the end of the block the header describes; a header that
// is not its own block's (a block freed before, a pointer into a block) stops
// the process instead of sending the read beyond the pool.
uint32_t stored_check_word(const BlockHeader* header, void* pointer, const char* caller)
{
    auto* block = reinterpret_cast<const uint8_t*>(header);
    uint32_t own_chunk = uint32_t(block - s_malloc_pool) / MALLOC_CHUNK_SIZE;
    uint32_t first = header->first_chunk;
    uint32_t count = header->chunk_count;
    if (first != own_chunk || count < 2 || first + count > MALLOC_CHUNK_COUNT
        || !chunk_in_use(first)) {
        fprintf(stderr,
            "%s called on bad pointer %p, chunk=%u count=%u (expected chunk %u in use)\n", caller,
            pointer, first, count, own_chunk);
        ASSERT_NOT_REACHED();
    }
    uint32_t stored;
    memcpy(&stored, block + count * MALLOC_CHUNK_SIZE - 4, 4);
    return stored;
}

} // namespace
