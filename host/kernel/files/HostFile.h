#pragma once

// A regular file of the root: reads and writes go straight to Linux, which
// never makes them wait.

#include "OpenFile.h"

namespace spawn::kernel {

class WritableBudget;

class HostFile : public OpenFile {
public:
    // `budget`: what its writes are counted against (null: none, for a
    // file the host was handed rather than one of the root).
    HostFile(int host_fd, std::string path, int flags, WritableBudget* budget = nullptr);

    CallAnswer read(CallContext&, GuestAddress buffer, uint32_t count) override;
    CallAnswer write(CallContext&, std::span<const std::byte> bytes) override;
    bool is_terminal() const override { return false; }
    Readiness readiness(CallContext&, bool want_read, bool want_write) const override;

private:
    WritableBudget* m_budget;
};

// The device for a Linux descriptor the host holds (a file it opened in the
// root, with the root's budget, or one of its standard descriptors): a
// HostFile for a regular file, a StreamFile for anything else. Takes
// ownership of host_fd.
std::shared_ptr<OpenFile> open_host_descriptor(
    int host_fd, std::string path, int flags, WritableBudget* budget = nullptr);

} // namespace spawn::kernel
