#pragma once

// Checks that are compiled into every build. A failed one reports the
// expression, the source path (relative to the source root), the line and the
// enclosing function's full signature, then ends the process with status 253.

extern "C" [[noreturn]] void __assertion_failed(
    const char* expression, const char* file, unsigned line, const char* function);

#define ASSERT(expr)                                                                               \
    (__builtin_expect(!!(expr), 1)                                                                 \
            ? (void)0                                                                              \
            : __assertion_failed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

#define assert(expr)                                                                               \
    (__builtin_expect(!!(expr), 1)                                                                 \
            ? (void)0                                                                              \
            : __assertion_failed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

#define ASSERT_NOT_REACHED() ASSERT(false)
