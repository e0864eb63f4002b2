#pragma once

// The guest's file system: one folder of the host, its "/". Every guest path
// is resolved by Linux inside that folder (openat2 with RESOLVE_IN_ROOT), so
// neither "..", nor a symbolic link, nor a magic link of /proc can lead out,
// and the descriptor the host gets is the file the guest then uses: nothing is
// looked up twice.
//
// The system's own files (/bin, /res) are read-only to guests: every program
// maps the fonts and icons, and a guest that truncated one would fault them
// all. The rest of the root (/tmp among it) stays writable.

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

    // A Linux descriptor for the guest path, or a negated Linux errno
    // (EROFS for an open that would write, truncate or create in /bin or /res).
    int open(const std::string& guest_path, int flags, unsigned mode) const;

    // Whether a descriptor of the root lies in one of the read-only trees
    // (so no guest can change the file).
    bool is_read_only(int fd) const;

private:
    int resolve(const std::string& guest_path, int flags, unsigned mode) const;

    std::string m_host_path;
    std::string m_resolved_root; // the root as Linux names it, without a trailing "/"
    int m_root_fd = -1;
};

// The lexical form of a guest path ("/dev/./gui_events" -> "/dev/gui_events"),
// used to recognise the host's own devices.
std::string normalize_guest_path(const std::string& path);

} // namespace spawn::kernel
