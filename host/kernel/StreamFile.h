#pragma once

// A terminal, pipe or socket the host holds (its standard descriptors, or a
// FIFO of the root): a read that would wait answers "Try again" rather than
// stall the host.

#include "HostFile.h"

namespace spawn::kernel {

class StreamFile : public HostFile {
public:
    using HostFile::HostFile;

    CallAnswer read(DeviceContext&, GuestAddress buffer, uint32_t count) override;
    bool is_terminal() const override;
};

} // namespace spawn::kernel
