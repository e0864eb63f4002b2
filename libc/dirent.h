#pragma once

// Listing a folder of the root, over read_folder (a host platform
// extension, abi/terminal_calls.h). Entries come in the folder's own order,
// without "." and "..".

#include "abi/terminal_calls.h"
#include <sys/types.h>

#define DT_UNKNOWN SPAWN_FOLDER_ENTRY_OTHER
#define DT_REG SPAWN_FOLDER_ENTRY_FILE
#define DT_DIR SPAWN_FOLDER_ENTRY_FOLDER
#define DT_LNK SPAWN_FOLDER_ENTRY_LINK

struct dirent {
    uint8_t d_type;
    char d_name[256];
};

typedef struct __folder_stream DIR;

extern "C" {

// Null with errno set when the folder cannot be read (2, 20, 14, 34, ...).
DIR* opendir(const char* path);
// The next entry, valid until the next call; null at the end (errno 0) or
// on failure (errno set).
struct dirent* readdir(DIR* folder);
int closedir(DIR* folder);

// The call itself: fills request->buffer with whole entries and moves the
// cookie on; the bytes used (0: no more), or -1 with errno.
int read_folder(SPAWN_FolderRequest* request);
}
