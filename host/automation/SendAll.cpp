/*
 * Loops over send until the whole view has gone out, advancing by what each call accepted; empty
 * data succeeds without touching the socket.
 */
#include "SendAll.h"

#include <cerrno>
#include <sys/socket.h>

namespace spawn::automation {

bool send_all(int fd, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace spawn::automation
