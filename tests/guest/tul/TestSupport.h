#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Bytes of the allocator's pool taken since the probe was made; 0 once every
// block allocated in between has been returned.
class HeapProbe {
public:
    uint32_t outstanding() const { return m_free_at_start - s_malloc_sum_free; }

private:
    uint32_t m_free_at_start { s_malloc_sum_free };
};

// A counted object that reports its destruction.
struct Tracked {
    explicit Tracked(int* destroyed, int tag = 0)
        : destroyed(destroyed)
        , tag(tag)
    {
    }
    ~Tracked() { ++*destroyed; }

    int* destroyed;
    int tag;
};

// The word a destroyed smart pointer left in the storage it lived in.
inline uint32_t word_left_in(const void* storage)
{
    uint32_t word;
    memcpy(&word, storage, sizeof(word));
    return word;
}
