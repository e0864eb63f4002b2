// What the compiler's generated code needs from the run-time.

#include <assert.h>

// Reached through a pure virtual slot of a half-built or destroyed object.
extern "C" [[noreturn]] void __cxa_pure_virtual()
{
    ASSERT_NOT_REACHED();
}
