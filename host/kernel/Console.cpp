#include "Console.h"

#include <cerrno>
#include <unistd.h>

namespace host {

Console::Console(int fd)
    : m_fd(fd)
{
}

Console::~Console() { flush(); }

void Console::put(char c)
{
    m_buffer.push_back(c);
    if (c == '\n' || m_buffer.size() >= 4096)
        flush();
}

void Console::write_line(const std::string& line)
{
    m_buffer += line;
    m_buffer += '\n';
    flush();
}

void Console::flush()
{
    size_t done = 0;
    while (done < m_buffer.size()) {
        ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    m_buffer.clear();
}

} // namespace host
