/*
 * Provides the memory and string primitives. memset and memcpy work in 4-byte words when the
 * pointers are aligned and the count is at least 12, then finish the remaining 0 to 3 bytes
 * singly; copies of 1024 bytes or more go to mmx_memcpy. The comparisons treat bytes as unsigned,
 * and strerror looks codes up in a table.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

bool aligned4(const void* pointer)
{
    return (reinterpret_cast<uintptr_t>(pointer) & 3) == 0;
}

// String instructions keep the word-wide paths free of aliasing concerns and
// cannot be turned back into calls to memcpy or memset by the optimiser.
void copy_words(void*& dest, const void*& src, size_t words)
{
    // The operands are read and written, so the caller's pointers end up just past the last word,
    // where copy_bytes goes on.
    asm volatile("rep movsl" : "+D"(dest), "+S"(src), "+c"(words) : : "memory");
}

void copy_bytes(void* dest, const void* src, size_t count)
{
    asm volatile("rep movsb" : "+D"(dest), "+S"(src), "+c"(count) : : "memory");
}

} // namespace

extern "C" {

void* memset(void* dest, int byte, size_t count)
{
    void* cursor = dest;
    if (aligned4(dest) && count >= 12) {
        // Cutting byte to 8 bits first keeps the pattern uniform: 0x85 becomes 0x85858585.
        uint32_t pattern = uint8_t(byte) * 0x01010101u;
        size_t words = count / 4;
        asm volatile("rep stosl" : "+D"(cursor), "+c"(words) : "a"(pattern) : "memory");
        // For a count of 14, three words are stored and 2 bytes remain for the byte store, which
        // starts at the advanced cursor.
        count %= 4;
    }
    asm volatile("rep stosb" : "+D"(cursor), "+c"(count) : "a"(byte) : "memory");
    return dest;
}

void* memcpy(void* dest, const void* src, size_t count)
{
    if (count >= 1024)
        return mmx_memcpy(dest, src, count);
    void* to = dest;
    if (aligned4(dest) && aligned4(src) && count >= 12) {
        copy_words(to, src, count / 4);
        count %= 4;
    }
    copy_bytes(to, src, count);
    return dest;
}

// Overlapping regions: copy from the end when the destination lies above the source.
void* memmove(void* dest, const void* src, size_t count)
{
    auto* to = static_cast<uint8_t*>(dest);
    auto* from = static_cast<const uint8_t*>(src);
    if (to <= from || to >= from + count) {
        copy_bytes(to, from, count);
        return dest;
    }
    // The indices run from count - 1 down to 0. Moving 4 bytes up by one place copies byte 3
    // first, so no source byte is overwritten before it is read.
    while (count--)
        to[count] = from[count];
    return dest;
}

int memcmp(const void* a, const void* b, size_t count)
{
    auto* left = static_cast<const uint8_t*>(a);
    auto* right = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (left[i] != right[i])
            return left[i] > right[i] ? 1 : -1;
    }
    return 0;
}

size_t strlen(const char* string)
{
    size_t length = 0;
    while (string[length])
        ++length;
    return length;
}

char* strcpy(char* dest, const char* src)
{
    char* to = dest;
    while ((*to++ = *src++) != '\0') { }
    return dest;
}

int strcmp(const char* a, const char* b)
{
    auto* left = reinterpret_cast<const uint8_t*>(a);
    auto* right = reinterpret_cast<const uint8_t*>(b);
    // Testing only left for the end is enough: if b is shorter, its zero byte differs from left
    // and stops the loop.
    while (*left && *left == *right) {
        ++left;
        ++right;
    }
    return *left == *right ? 0 : (*left > *right ? 1 : -1);
}

const char* strerror(int code)
{
    if (code >= 0 && code < SPAWN_ERRNO_COUNT)
        return sys_errlist[code];
    printf("strerror() missing string for errnum=%d\n", code);
    return "Unknown error";
}
}
