/*
 * Defines errno and fills the text table in table order.
 */
#include <errno.h>

extern "C" {

int errno;

const char* sys_errlist[SPAWN_ERRNO_COUNT] = {
#define SPAWN_ERRNO_TEXT(code, name, text) text,
    SPAWN_ERRNO_TABLE(SPAWN_ERRNO_TEXT)
#undef SPAWN_ERRNO_TEXT
};
}
