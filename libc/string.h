#pragma once

// Memory and string primitives; none of them touches errno.

#include <stddef.h>

extern "C" {

void* memset(void* dest, int byte, size_t count);
// Regions must not overlap; 1024 bytes and more go through mmx_memcpy.
void* memcpy(void* dest, const void* src, size_t count);
// The large-copy path of memcpy: count must be at least 1024.
void* mmx_memcpy(void* dest, const void* src, size_t count);
void* memmove(void* dest, const void* src, size_t count);
// 0, 1 or -1, comparing bytes as unsigned values.
int memcmp(const void* a, const void* b, size_t count);
size_t strlen(const char* string);
char* strcpy(char* dest, const char* src);
int strcmp(const char* a, const char* b);
const char* strerror(int code);
}
