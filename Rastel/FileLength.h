#pragma once

#include <stddef.h>

// Whether the open file holds at least `length` bytes, found by reading it
// (the kernel offers no stat). Loaders ask before they map a file, so no
// mapping ever reaches past its end. Moves the file offset.
bool file_holds_at_least(int fd, size_t length);
