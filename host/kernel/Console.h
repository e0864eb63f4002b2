#pragma once

// The debug console: one character per guest call, from every process, in
// order. Characters gather into lines so a line costs one host write; a
// partial line goes out before any other output could overtake it.

#include <string>

namespace host {

class Console {
public:
    // fd is the sink (the host's stderr by default, or a file).
    explicit Console(int fd);
    ~Console();

    void put(char c);
    void write_line(const std::string& line); // the host's own reports
    void flush();

private:
    int m_fd;
    std::string m_buffer;
};

} // namespace host
