#include "StreamFile.h"

#include "Output.h"
#include "kernel/calls/LinuxErrors.h"

#include <poll.h>
#include <unistd.h>

namespace spawn::kernel {

CallAnswer StreamFile::read(CallContext& context, GuestAddress buffer, uint32_t count)
{
    pollfd poll_fd { host_fd(), POLLIN, 0 };
    if (poll(&poll_fd, 1, 0) == 0)
        return CallAnswer::error(E_AGAIN);
    return HostFile::read(context, buffer, count);
}

CallAnswer StreamFile::write(CallContext& context, std::span<const std::byte> bytes)
{
    // The file stays open until its bytes are written, even if the guest
    // closes it at once.
    ssize_t n = context.output.write(host_fd(), shared_from_this(), bytes);
    if (n == 0 && !bytes.empty())
        return CallAnswer::blocked(OutputWait {});
    return n < 0 ? CallAnswer::error(system_error_from_linux(int(-n)))
                 : CallAnswer::value(int32_t(n));
}

bool StreamFile::is_terminal() const
{
    return isatty(host_fd());
}

} // namespace spawn::kernel
