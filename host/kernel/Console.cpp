#include "Console.h"

#include <cerrno>
#include <unistd.h>

namespace spawn::kernel {

void Console::write_line(const std::string& line)
{
    std::string text = line + "\n";
    write_all(text.data(), text.size());
}

void Console::write_all(const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

} // namespace spawn::kernel
