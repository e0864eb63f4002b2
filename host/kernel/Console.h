#pragma once

// The debug console: one character per guest call, from every process, in
// order, written to the sink as it comes (so nothing is lost or reordered
// when a guest dies right after printing).

#include <string>

namespace spawn::kernel {

class Console {
public:
    // fd is the sink (the host's stderr by default, or a file).
    explicit Console(int fd)
        : m_fd(fd)
    {
    }

    void put(char c) { write_all(&c, 1); }
    void write_line(const std::string& line); // the host's own reports

private:
    void write_all(const char* data, size_t size);
    int m_fd;
};

} // namespace spawn::kernel
