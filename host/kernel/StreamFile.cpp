/*
 * Polls the host descriptor with a zero timeout before a read: only a poll result of 0 gives
 * E_AGAIN, while data, a hang-up or a poll error goes on to HostFile::read.
 */
#include "StreamFile.h"

#include "LinuxErrors.h"

#include <poll.h>
#include <unistd.h>

namespace spawn::kernel {

CallAnswer StreamFile::read(DeviceContext& context, GuestAddress buffer, uint32_t count)
{
    pollfd poll_fd { host_fd(), POLLIN, 0 };
    if (poll(&poll_fd, 1, 0) == 0)
        return CallAnswer::error(E_AGAIN);
    return HostFile::read(context, buffer, count);
}

bool StreamFile::is_terminal() const
{
    return isatty(host_fd());
}

} // namespace spawn::kernel
