/*
 * Counts the files and bytes under a folder and keeps a running account of them against fixed
 * limits. measure_writable_files opens its own descriptor and hands it to a recursive walk, whose
 * levels share one Walk; the usage it returns can seed a WritableBudget. After that the account
 * moves only by what callers report, so a write needs room_for_write before it and resized after
 * it.
 */
#include "WritableBudget.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

constexpr uint64_t max_walked_entries = 65536;
constexpr int max_walked_depth = 32;

struct Walk {
    uint64_t max_files = 0;
    uint64_t entries = 0;
    WritableUsage usage;
};

// Walks the open folder `fd` (taking it over).
void walk_folder(int fd, int depth, std::span<const char* const> skipped, Walk& walk)
{
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return;
    }
    // The flag also stops the walk: once a nested call clears it, the loops of the enclosing
    // folders end too, and each still closes its own folder.
    while (walk.usage.complete) {
        const dirent* entry = readdir(folder);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, ".."))
            continue;
        if (++walk.entries > max_walked_entries) {
            walk.usage.complete = false;
            break;
        }
        struct stat st;
        if (fstatat(dirfd(folder), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            walk.usage.bytes += uint64_t(st.st_size);
            // Exactly max_files files still count as complete; one more ends the walk.
            if (++walk.usage.files > walk.max_files)
                walk.usage.complete = false;
        } else if (S_ISDIR(st.st_mode)) {
            if (depth == 0 && std::any_of(skipped.begin(), skipped.end(), [&](const char* tree) {
                    return !strcmp(name, tree);
                }))
                continue;
            if (depth + 1 >= max_walked_depth) {
                walk.usage.complete = false;
                break;
            }
            int inner
                = openat(dirfd(folder), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0)
                walk_folder(inner, depth + 1, skipped, walk);
        }
    }
    closedir(folder);
}

} // namespace

// An incomplete count is raised to at least the limits, so no room is left: 10 files found under a
// limit of 1024 start as 1024.
WritableBudget::WritableBudget(WritableLimits limits, WritableUsage at_start)
    : m_limits(limits)
    , m_bytes(at_start.complete ? at_start.bytes : std::max(at_start.bytes, limits.bytes))
    , m_files(at_start.complete ? at_start.files : std::max(at_start.files, limits.files))
{
}

uint64_t WritableBudget::room_for_write(uint64_t size, uint64_t position, uint64_t count) const
{
    // Comparing with size - position avoids a sum that could overflow.
    if (position <= size && count <= size - position)
        return count; // within the file: nothing grows
    uint64_t room = m_bytes < m_limits.bytes ? m_limits.bytes - m_bytes : 0;
    // The file may grow to this length; a hole before `position` counts.
    uint64_t end = size + std::min(room, std::numeric_limits<uint64_t>::max() - size);
    if (end <= position)
        return 0;
    return std::min(count, end - position);
}

void WritableBudget::resized(uint64_t before, uint64_t after)
{
    // Both directions are clamped, so the total stops at the maximum or at zero instead of
    // wrapping round.
    if (after >= before)
        m_bytes += std::min(after - before, std::numeric_limits<uint64_t>::max() - m_bytes);
    else
        m_bytes -= std::min(before - after, m_bytes);
}

WritableUsage measure_writable_files(
    int folder, std::span<const char* const> skipped, uint64_t max_files)
{
    Walk walk;
    walk.max_files = max_files;
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        walk.usage.complete = false;
        return walk.usage;
    }
    walk_folder(fd, 0, skipped, walk);
    return walk.usage;
}

} // namespace spawn::kernel
