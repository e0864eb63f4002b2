#pragma once

// Sends all of `data` on a connected socket, going on after interrupted and
// partial sends; false once the peer is gone (never SIGPIPE).

#include <string_view>

namespace spawn::automation {

bool send_all(int fd, std::string_view data);

} // namespace spawn::automation
