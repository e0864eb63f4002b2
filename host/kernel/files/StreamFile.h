#pragma once

// A terminal, pipe or socket the host holds (its standard descriptors, or a
// FIFO of the root), which may never be read: a read that would wait
// answers "Try again", and writes are queued for an output thread (Output.h),
// so the host never waits on a reader; a guest whose output is full waits.

#include "HostFile.h"

namespace spawn::kernel {

class StreamFile : public HostFile {
public:
    using HostFile::HostFile;

    CallAnswer read(CallContext&, GuestAddress buffer, uint32_t count) override;
    CallAnswer write(CallContext&, std::span<const std::byte> bytes) override;
    bool is_terminal() const override;
};

} // namespace spawn::kernel
