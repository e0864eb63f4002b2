#include "Console.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace spawn::kernel {

bool Console::put(char c)
{
    struct stat st;
    if (fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
        [[maybe_unused]] ssize_t n = ::write(m_fd, &c, 1);
        return true;
    }
    // A console that failed (closed, say) takes characters and loses them.
    return m_output.write(m_fd, nullptr, std::as_bytes(std::span(&c, 1))) != 0;
}

void Console::write_line(const std::string& line)
{
    m_output.write_host(m_fd, line + "\n");
}

} // namespace spawn::kernel
