#pragma once

// /dev/gui_events: the window server's queue of the reading process, one
// 24-byte record per read, 0 when none waits; reads never wait.

#include "OpenFile.h"

namespace spawn::kernel {

class GuiEventDevice : public OpenFile {
public:
    static constexpr const char* path = "/dev/gui_events";

    explicit GuiEventDevice(int flags);

    CallAnswer read(CallContext&, GuestAddress buffer, uint32_t count) override;
    CallAnswer write(CallContext&, std::span<const std::byte> bytes) override;
    bool is_terminal() const override { return false; }
    Readiness readiness(CallContext&, bool want_read, bool want_write) const override;
};

} // namespace spawn::kernel
