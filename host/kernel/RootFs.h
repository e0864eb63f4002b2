#pragma once

// The guest's file system: one folder of the host, its "/". Every guest path
// is resolved by Linux inside that folder (openat2 with RESOLVE_IN_ROOT), so
// neither "..", nor a symbolic link, nor a magic link of /proc can lead out,
// and the descriptor the host gets is the file the guest then uses: nothing is
// looked up twice.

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

    // A Linux descriptor for the guest path, or a negated Linux errno.
    int open(const std::string& guest_path, int flags, unsigned mode) const;

private:
    std::string m_host_path;
    int m_root_fd = -1;
};

// The lexical form of a guest path ("/dev/./gui_events" -> "/dev/gui_events"),
// used to recognise the host's own devices.
std::string normalize_guest_path(const std::string& path);

} // namespace spawn::kernel
