#pragma once

// How much guests may keep in the writable part of the root (every folder
// but /bin and /res): a budget of bytes and of files for all guests
// together, so that no guest fills the host's disk. It counts what lies
// there at start as well, since the disk is what it protects.
//
// Bytes are files' lengths: a hole a write leaves before its bytes counts as
// written, and the filesystem's blocks are not rounded up to (at most one
// block per file more on the disk). Guests can create files, write and
// truncate on open; they cannot remove or rename, so files only ever add up.
//
// Past the budget a new file answers 28 "No space left on device"; a write
// puts what fits and answers its count, as on a full disk, and the next one
// answers 28.

#include <cstdint>
#include <span>

namespace spawn::kernel {

struct WritableLimits {
    // Room for what the system's programs write (fonts, images, copies of a
    // program) many times over, and small beside a disk.
    static constexpr uint64_t default_bytes = 64ull << 20;
    static constexpr uint64_t default_files = 1024;
    uint64_t bytes = default_bytes;
    uint64_t files = default_files;
};

// What a walk of the writable part found.
struct WritableUsage {
    uint64_t bytes = 0;
    uint64_t files = 0;
    // False when the walk stopped early (past the file budget, too many
    // entries or folders too deep): the budget then takes the area as full.
    bool complete = true;
};

class WritableBudget {
public:
    WritableBudget(WritableLimits limits, WritableUsage at_start);

    const WritableLimits& limits() const { return m_limits; }
    uint64_t bytes_used() const { return m_bytes; }
    uint64_t files_used() const { return m_files; }

    // A new file, before it is made: false when there is no room for one.
    bool has_room_for_file() const { return m_files < m_limits.files; }
    void file_created() { ++m_files; }

    // How many of `count` bytes a write at `position` into a file of `size`
    // may put there (0: none; the write answers 28).
    uint64_t room_for_write(uint64_t size, uint64_t position, uint64_t count) const;
    // A file's length went from `before` to `after` (a write, a truncation).
    void resized(uint64_t before, uint64_t after);

private:
    WritableLimits m_limits;
    uint64_t m_bytes = 0;
    uint64_t m_files = 0;
};

// Counts the regular files under `folder` (a descriptor of a directory) and
// their lengths, skipping the top-level folders named in `skipped` and
// following no symbolic link. Bounded: it stops once more than `max_files`
// files are found, after 65536 entries, or 32 folders deep.
WritableUsage measure_writable_files(
    int folder, std::span<const char* const> skipped, uint64_t max_files);

} // namespace spawn::kernel
