#pragma once

// The debug console: one character per guest call, from every process, in
// order, handed to the sink as it comes (so nothing is lost or reordered
// when a guest dies right after printing). Written through Output: a
// console nobody reads never stops the host.

#include "Output.h"

#include <string>

namespace spawn::kernel {

class Console {
public:
    // fd is the sink (the host's stderr by default, or a file).
    Console(int fd, Output& output)
        : m_fd(fd)
        , m_output(output)
    {
    }

    // A guest's character: false when the console is full and the guest
    // must wait for room.
    bool put(char c);
    void write_line(const std::string& line); // the host's own reports

private:
    int m_fd;
    Output& m_output;
};

} // namespace spawn::kernel
