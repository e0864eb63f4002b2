#pragma once

// The guest's file system: one folder of the host, its "/". Every guest path
// is resolved by Linux inside that folder (openat2 with RESOLVE_IN_ROOT), so
// neither "..", nor a symbolic link, nor a magic link of /proc can lead out,
// and the descriptor the host gets is the file the guest then uses: nothing is
// looked up twice.
//
// The system's own files (/bin, /res) are read-only to guests: every program
// maps the fonts and icons, and a guest that truncated one would fault them
// all. The rest of the root (/tmp among it) stays writable, within a budget
// of bytes and files once budget_writes() is called (WritableBudget.h).

#include "WritableBudget.h"
#include "common/Expected.h"

#include <optional>
#include <string>

namespace spawn::kernel {

class RootFs {
public:
    // Opens the root folder; check is_valid().
    explicit RootFs(const std::string& host_path);
    ~RootFs();
    RootFs(const RootFs&) = delete;
    RootFs& operator=(const RootFs&) = delete;

    bool is_valid() const { return m_root_fd >= 0; }
    const std::string& host_path() const { return m_host_path; }

    // From now on, what guests keep in the writable part is counted (from
    // what lies there now) and bounded.
    void budget_writes(WritableLimits);
    // Null until budget_writes(); writes to the root's files go through it.
    WritableBudget* budget() { return m_budget ? &*m_budget : nullptr; }

    // A Linux descriptor for the guest path, or the Linux errno (EROFS for
    // an open that would write, truncate or create in /bin or /res; ENOSPC
    // for one that would create a file past the budget).
    Expected<int> open(const std::string& guest_path, int flags, unsigned mode);

    // Whether a descriptor of the root lies in one of the read-only trees
    // (so no guest can change the file).
    bool is_read_only(int fd) const;

private:
    Expected<int> resolve(const std::string& guest_path, int flags, unsigned mode) const;

    std::string m_host_path;
    std::string m_resolved_root; // the root as Linux names it, without a trailing "/"
    int m_root_fd = -1;
    std::optional<WritableBudget> m_budget;
};

// The lexical form of a guest path ("/dev/./gui_events" -> "/dev/gui_events"),
// used to recognise the host's own devices.
std::string normalize_guest_path(const std::string& path);

} // namespace spawn::kernel
