// The window server's calls and its event device.

#include "Kernel.h"
#include "SystemErrors.h"

namespace host {

bool Kernel::gui_events_pending(const Process&) const { return false; }

int32_t Kernel::read_gui_event(Process&, GuestAddress, uint32_t count)
{
    if (count < 24)
        return -SYS_EINVAL;
    return 0;
}

} // namespace host
