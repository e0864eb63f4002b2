#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" [[noreturn]] void __assertion_failed(
    const char* expression, const char* file, unsigned line, const char* function)
{
    // A check failing inside the stderr report (a broken stream) must not recurse forever.
    static bool s_reporting;
    bool nested = s_reporting;
    s_reporting = true;

    dbgprintf("USERSPACE(%d) ASSERTION FAILED: %s\n%s:%u in %s\n", static_cast<int>(getpid()),
        expression, file, line, function);
    if (!nested)
        fprintf(stderr, "ASSERTION FAILED: %s\n%s:%u in %s\n", expression, file, line, function);
    abort();
}
