#pragma once

// The records and limits of the host platform's extensions (calls 200 to
// 203, abi/syscall_table.h). read_folder: the guest names a folder of the
// root and gives a buffer; the host fills it with as many whole entries as
// fit, in the folder's own order, and says where to go on. Fixed-width types
// only: both worlds compile it, and every field lies at the same offset in
// both.

#include <stdint.h>

struct SPAWN_FolderRequest {
    uint32_t path; // the folder: a NUL-terminated guest path
    uint32_t buffer; // where the entries go
    uint32_t buffer_size; // bytes; at most SPAWN_FOLDER_BUFFER_MAX are used
    // In: where to go on (0 0: the start). Out: past the last entry given.
    // Opaque: only a value the host gave back means anything.
    uint32_t cookie_low;
    uint32_t cookie_high;
};

// One entry's head; its name follows (name_length bytes, then a NUL), and
// the next entry starts `size` bytes from the head (a multiple of 4).
struct SPAWN_FolderEntry {
    uint16_t size;
    uint8_t type; // SPAWN_FOLDER_ENTRY_*
    uint8_t name_length; // without the NUL; names are at most 255 bytes
};

#define SPAWN_FOLDER_ENTRY_OTHER 0
#define SPAWN_FOLDER_ENTRY_FILE 1
#define SPAWN_FOLDER_ENTRY_FOLDER 2
#define SPAWN_FOLDER_ENTRY_LINK 3

#define SPAWN_FOLDER_BUFFER_MAX 65536
// What pipe's two ends hold between them, bytes.
#define SPAWN_PIPE_CAPACITY 16384
// A flag of pipe: both ends answer isatty with 1, as a terminal's line does,
// so a program's output through it is written line by line.
#define SPAWN_PIPE_TERMINAL 0x40000000
// Writes up to this size go into a pipe whole or not at all.
#define SPAWN_PIPE_ATOMIC 4096
