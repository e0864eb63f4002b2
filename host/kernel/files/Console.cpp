#include "Console.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

// The host's own lines: not a guest pid.
constexpr int host = -1;
// The source of a partial line whose process has ended.
constexpr int ended = -2;

} // namespace

Console::Console(int fd, Output& output)
    : m_fd(fd)
    , m_output(output)
{
    struct stat st;
    m_regular_file = fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
    m_idle_writer = std::thread([this] { idle_loop(); });
}

Console::~Console()
{
    close();
}

void Console::close()
{
    {
        std::lock_guard lock(m_mutex);
        for (auto& [pid, partial] : m_partial)
            emit(pid, partial.text, false);
        m_partial.clear();
        m_closed = true;
    }
    m_wake.notify_all();
    if (m_idle_writer.joinable())
        m_idle_writer.join();
}

bool Console::emit(int source, std::string_view text, bool guest)
{
    std::string out;
    if (m_open_source != 0 && m_open_source != source)
        out = "\n"; // another's partial line ends here
    out += text;
    if (m_regular_file) {
        // A file takes it at once, and keeps it if the host ends abruptly.
        std::string_view rest = out;
        while (!rest.empty()) {
            ssize_t n = ::write(m_fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // a console that failed loses what it is given
            rest.remove_prefix(std::size_t(n));
        }
    } else if (guest) {
        if (m_output.write(m_fd, nullptr, std::as_bytes(std::span(out.data(), out.size()))) == 0)
            return false;
    } else {
        m_output.write_host(m_fd, out);
    }
    if (!text.empty())
        m_open_source = text.back() == '\n' ? 0 : source;
    return true;
}

bool Console::put(int pid, char c)
{
    std::lock_guard lock(m_mutex);
    auto it = m_partial.find(pid);
    std::size_t held = it == m_partial.end() ? 0 : it->second.text.size();
    if (c == '\n' || held + 1 >= max_line) {
        std::string line = it == m_partial.end() ? std::string() : it->second.text;
        line += c;
        if (!emit(pid, line, true))
            return false;
        if (it != m_partial.end())
            m_partial.erase(it);
        return true;
    }
    Partial& partial = m_partial[pid];
    partial.text += c;
    partial.last = std::chrono::steady_clock::now();
    if (held == 0)
        m_wake.notify_all(); // a new deadline for the idle writer
    return true;
}

void Console::flush(int pid)
{
    std::lock_guard lock(m_mutex);
    auto it = m_partial.find(pid);
    // A full sink keeps it for the idle writer to try again.
    if (it != m_partial.end() && emit(pid, it->second.text, true))
        m_partial.erase(it);
}

void Console::process_ended(int pid)
{
    std::lock_guard lock(m_mutex);
    auto it = m_partial.find(pid);
    if (it != m_partial.end()) {
        emit(pid, it->second.text, false);
        m_partial.erase(it);
    }
    if (m_open_source == pid)
        m_open_source = ended; // its line stays open; whoever writes next ends it
}

void Console::write_line(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    emit(host, line + "\n", false);
}

void Console::idle_loop()
{
    std::unique_lock lock(m_mutex);
    while (!m_closed) {
        auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::hours(1);
        for (auto it = m_partial.begin(); it != m_partial.end();) {
            auto due = it->second.last + idle;
            if (due <= now && emit(it->first, it->second.text, true)) {
                it = m_partial.erase(it);
                continue;
            }
            // Not yet due, or the sink is full: look again later.
            next = std::min(next, due <= now ? now + idle : due);
            ++it;
        }
        m_wake.wait_until(lock, next);
    }
}

} // namespace spawn::kernel
