/*
 * Lists a folder by having the kernel fill a buffer with entries and handing them out one at a
 * time. opendir makes the first fill, readdir walks the buffer and refills it once used up, and
 * closedir frees the stream. The request points into the stream's own path and buffer, so a stream
 * must stay where it was allocated.
 */
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syscall.h>
#include <syscall_result.h>

struct __folder_stream {
    SPAWN_FolderRequest request;
    uint32_t used; // bytes of the buffer filled by the last call
    uint32_t next; // where the next entry starts in it
    dirent entry;
    char path[4096];
    alignas(4) char buffer[2048];
};

extern "C" {

int read_folder(SPAWN_FolderRequest* request)
{
    return __syscall_result(syscall1(SC_read_folder, reinterpret_cast<unsigned>(request)));
}

DIR* opendir(const char* path)
{
    size_t length = strlen(path);
    // The terminator needs a byte too, so 4095 characters is the longest path.
    if (length >= sizeof(DIR::path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    auto* folder = static_cast<DIR*>(malloc(sizeof(DIR)));
    if (!folder) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(folder->path, path, length + 1);
    folder->request = { reinterpret_cast<uint32_t>(folder->path),
        reinterpret_cast<uint32_t>(folder->buffer), sizeof(folder->buffer), 0, 0 };
    // The first look says whether the folder can be read at all.
    int used = read_folder(&folder->request);
    if (used < 0) {
        // Kept across free, so the caller sees why the read failed.
        int error = errno;
        free(folder);
        errno = error;
        return nullptr;
    }
    folder->used = uint32_t(used);
    folder->next = 0;
    return folder;
}

dirent* readdir(DIR* folder)
{
    if (folder->next >= folder->used) {
        int used = read_folder(&folder->request);
        // At 0, the end, the wrapper has left errno 0; on failure it has set the code.
        if (used <= 0)
            return nullptr;
        folder->used = uint32_t(used);
        folder->next = 0;
    }
    SPAWN_FolderEntry head;
    memcpy(&head, folder->buffer + folder->next, sizeof(head));
    folder->entry.d_type = head.type;
    memcpy(folder->entry.d_name, folder->buffer + folder->next + sizeof(head), head.name_length);
    folder->entry.d_name[head.name_length] = '\0';
    folder->next += head.size ? head.size : folder->used; // a zero size would never move on
    errno = 0;
    return &folder->entry;
}

int closedir(DIR* folder)
{
    free(folder);
    return 0;
}
}
