#include "AutomationServer.h"

#include "CommandDispatcher.h"
#include "SendAll.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace spawn::automation {

AutomationServer::AutomationServer(AutomationTarget& target, KernelPost post)
    : m_target(target)
    , m_post(std::move(post))
{
}

AutomationServer::~AutomationServer()
{
    stop();
}

Expected<void> AutomationServer::start(const std::string& path)
{
    auto fail = [&](const std::string& what) {
        int error = errno;
        if (m_listen_fd >= 0)
            close(m_listen_fd);
        m_listen_fd = -1;
        return Error::from_errno(error, what + ": " + std::strerror(error));
    };
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return fail("automation socket path " + path);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Only a leftover socket is replaced, never some other file, and never
    // one that a running host still answers on.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return fail("socket");
        bool answers = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        int connect_error = errno;
        close(probe);
        if (answers) {
            errno = EADDRINUSE;
            return fail("another host listens on " + path);
        }
        if (connect_error != ECONNREFUSED) {
            errno = connect_error;
            return fail("connect " + path);
        }
        unlink(path.c_str());
    }
    m_listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0)
        return fail("socket");
    if (bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind " + path);
    // The channel drives the whole system and writes files where it is told:
    // only this user may connect. Nobody can connect before listen().
    if (chmod(path.c_str(), 0600) != 0)
        return fail("chmod " + path);
    if (listen(m_listen_fd, max_clients) != 0)
        return fail("listen " + path);
    m_wake_fd = eventfd(0, EFD_CLOEXEC);
    if (m_wake_fd < 0)
        return fail("eventfd");
    m_path = path;
    m_stopping = false;
    m_accept_thread = std::thread([this] { accept_loop(); });
    return {};
}

void AutomationServer::stop()
{
    // The kernel may stop it on quit while its owner's destructor does too.
    std::lock_guard stopping(m_stop_mutex);
    if (!m_accept_thread.joinable())
        return;
    m_stopping = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wake_fd, &one, sizeof one);
    m_accept_thread.join();
    // Sessions finish the command in hand and write its reply (the reply to
    // "quit" among them) before they see the wake-up; only one stuck on a
    // client that does not read is cut off, after a grace period.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(m_mutex);
            if (std::all_of(
                    m_sessions.begin(), m_sessions.end(), [](const Session& s) { return s.done; }))
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(m_mutex);
        for (Session& s : m_sessions) {
            if (!s.done)
                shutdown(s.fd, SHUT_RDWR);
        }
    }
    for (Session& s : m_sessions)
        s.thread.join();
    for (Session& s : m_sessions)
        close(s.fd);
    m_sessions.clear();
    close(m_listen_fd);
    close(m_wake_fd);
    m_listen_fd = m_wake_fd = -1;
    unlink(m_path.c_str());
}

void AutomationServer::reap_finished_sessions()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->done) {
            it->thread.join();
            close(it->fd);
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

void AutomationServer::accept_loop()
{
    for (;;) {
        pollfd fds[2] = { { m_listen_fd, POLLIN, 0 }, { m_wake_fd, POLLIN, 0 } };
        if (poll(fds, 2, 1000) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        reap_finished_sessions();
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory, the connection stays queued and
            // poll reports it again at once: wait a little instead of spinning
            // (still woken at once by stop()).
            if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
                pollfd wake { m_wake_fd, POLLIN, 0 };
                poll(&wake, 1, accept_retry_ms);
            }
            continue;
        }
        std::lock_guard lock(m_mutex);
        if (m_sessions.size() >= max_clients) {
            send_all(fd,
                R"({"error":{"class":"GenericError","desc":"too many clients"}})"
                "\n");
            close(fd);
            continue;
        }
        Session& session = m_sessions.emplace_back();
        session.fd = fd;
        session.thread = std::thread([this, &session] { serve(session); });
    }
}

void AutomationServer::serve(Session& session)
{
    CommandDispatcher dispatcher(m_target, m_post);
    dispatcher.cancel = &m_stopping;
    dispatcher.events = &m_events;
    // Hung up: the peer closed its end (a half-close still waits for replies).
    dispatcher.client_gone = [fd = session.fd] {
        pollfd hangup { fd, 0, 0 };
        return poll(&hangup, 1, 0) > 0 && (hangup.revents & (POLLHUP | POLLERR));
    };
    std::string buffer;
    bool ok = send_all(session.fd, CommandDispatcher::greeting().dump() + "\n");
    char chunk[4096];
    while (ok) {
        std::size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos)
                continue;
            std::string reply;
            try {
                reply = dispatcher.handle_line(line);
            } catch (...) {
                // A client's line ends at most that line (memory, say, ran out).
                reply = R"({"error":{"class":"GenericError","desc":"the request failed"}})";
            }
            ok = send_all(session.fd, reply + "\n");
            continue;
        }
        if (buffer.size() > max_line) {
            send_all(session.fd,
                R"({"error":{"class":"ParseError","desc":"request line too long"}})"
                "\n");
            break;
        }
        // Pushed events go out between replies, never inside one.
        const auto& subscription = dispatcher.subscription();
        pollfd fds[3] = { { session.fd, POLLIN, 0 }, { m_wake_fd, POLLIN, 0 },
            { subscription ? subscription->wake_fd() : -1, POLLIN, 0 } };
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (fds[2].revents) {
            for (const std::string& event : subscription->take()) {
                if (!(ok = send_all(session.fd, event + "\n")))
                    break;
            }
        }
        if (!ok || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = recv(session.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::lock_guard lock(m_mutex);
    session.done = true;
}

} // namespace spawn::automation
