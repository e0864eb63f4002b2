#pragma once

// Process end and the fixed-pool allocator. All memory comes from one 128 KiB
// pool cut into 8-byte chunks; every block carries an 8-byte header (first
// chunk, chunk count, requested size) and a check word in its last 4 bytes.

#include <stddef.h>
#include <stdint.h>

#define MALLOC_POOL_SIZE 0x20000u
#define MALLOC_CHUNK_SIZE 8u
#define MALLOC_CHUNK_COUNT (MALLOC_POOL_SIZE / MALLOC_CHUNK_SIZE)

extern "C" {

[[noreturn]] void exit(int status);
[[noreturn]] void abort();

void __malloc_init();
void* malloc(size_t size);
void free(void* pointer);
void validate_mallocation(void* pointer, const char* caller);

// The foundation library's allocation entries: exactly malloc and free.
void* kmalloc(size_t size);
void kfree(void* pointer);

extern uint8_t* s_malloc_pool;
extern uint8_t s_malloc_map[MALLOC_CHUNK_COUNT / 8];
extern uint32_t s_malloc_sum_free;
extern uint32_t s_malloc_sum_alloc;
}
