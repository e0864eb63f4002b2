// The debugger stub's socket thread: one client at a time on a loopback
// port. It acknowledges and parses packets, answers the ones that need no
// target itself and posts the rest to the kernel thread, at most a few at a
// time (a client flooding packets waits, unread, in its socket; what was
// read past that waits here, parsed only as room comes). Replies
// the kernel thread queues are written here, never there.

#include "GdbStub.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

constexpr int max_in_flight = 16; // packets posted to the kernel thread, unanswered
constexpr size_t max_unwritten = 1 << 20; // a client that reads nothing is dropped past this
constexpr size_t max_parting_bytes = 64 * 1024; // read from a client that has left

// Whether the peer has closed its end. A debugger that disconnects and
// connects again at once is not a second client: its old connection's end
// can still be waiting, unread, when the new one arrives.
bool peer_has_left(int fd)
{
    pollfd peer { fd, POLLRDHUP, 0 };
    return poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

} // namespace

GdbStub::GdbStub(DebugTarget& kernel, GdbSettings settings)
    : m_kernel(kernel)
    , m_settings(settings)
{
    if (m_settings.wait_at_start)
        m_target_awaited = "T05"; // no client yet: told in its own terms once it asks
}

GdbStub::~GdbStub()
{
    m_stopping = true;
    if (m_thread.joinable()) {
        wake_socket_thread();
        m_thread.join();
    }
    if (m_listen_fd >= 0)
        close(m_listen_fd);
    if (m_wake_fd >= 0)
        close(m_wake_fd);
}

Expected<void> GdbStub::start()
{
    m_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_listen_fd < 0 || m_wake_fd < 0)
        return Error::from_errno(errno);
    int on = 1;
    setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(m_settings.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0
        || listen(m_listen_fd, 1) < 0
        || getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return Error::from_errno(errno);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
    return {};
}

void GdbStub::wake_socket_thread()
{
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(m_wake_fd, &one, sizeof one);
}

void GdbStub::queue(uint64_t connection, std::string bytes)
{
    {
        std::lock_guard lock(m_out_lock);
        m_out_queue.emplace_back(connection, std::move(bytes));
    }
    wake_socket_thread();
}

size_t GdbStub::take_bytes(uint64_t connection, std::span<const char> bytes)
{
    // No more than the kernel thread may have in hand: the rest waits here,
    // and the client's further bytes wait in its socket.
    int room = max_in_flight - m_in_flight;
    if (room <= 0)
        return 0;
    std::vector<gdb::Incoming> incoming;
    size_t taken = m_reader.feed(bytes, incoming, size_t(room));
    for (auto& item : incoming) {
        std::string ack = m_no_ack ? "" : "+";
        switch (item.kind) {
        case gdb::Incoming::Kind::Corrupt:
            if (!m_no_ack)
                queue(connection, "-");
            break;
        case gdb::Incoming::Kind::Oversized:
            queue(connection, ack + gdb::frame("E01"));
            break;
        case gdb::Incoming::Kind::Interrupt:
            ++m_in_flight;
            m_kernel.post([this, connection] {
                --m_in_flight;
                interrupted(connection);
                wake_socket_thread();
            });
            break;
        case gdb::Incoming::Kind::Packet: {
            gdb::Command command = gdb::parse_command(item.payload);
            if (auto* answer = std::get_if<gdb::command::Answer>(&command)) {
                queue(connection, ack + gdb::frame(answer->text));
                break;
            }
            if (std::holds_alternative<gdb::command::Malformed>(command)) {
                queue(connection, ack + gdb::frame("E01"));
                break;
            }
            if (std::holds_alternative<gdb::command::NoAckMode>(command)) {
                // Acknowledged, then neither side acknowledges any more.
                queue(connection, ack + gdb::frame("OK"));
                m_no_ack = true;
                break;
            }
            if (!m_no_ack)
                queue(connection, "+");
            ++m_in_flight;
            m_kernel.post([this, connection, command = std::move(command)] {
                --m_in_flight;
                try {
                    handle(connection, command);
                } catch (...) {
                    // Out of memory for one packet's reply: the kernel loop goes on.
                }
                wake_socket_thread();
            });
            break;
        }
        }
    }
    return taken;
}

void GdbStub::serve()
{
    int client = -1;
    uint64_t connection = 0, next_connection = 1;
    std::string unwritten;
    std::string unparsed; // read from the client, not yet taken
    auto take_unparsed = [&] { unparsed.erase(0, take_bytes(connection, unparsed)); };
    auto drop_client = [&] {
        if (client < 0)
            return;
        close(client);
        client = -1;
        unwritten.clear();
        unparsed.clear();
        uint64_t gone = connection;
        m_kernel.post([this, gone] { disconnected(gone); });
    };
    try {
        while (!m_stopping) {
            if (client >= 0 && !unparsed.empty())
                take_unparsed();
            pollfd fds[3]
                = { { m_listen_fd, POLLIN, 0 }, { m_wake_fd, POLLIN, 0 }, { client, short(0), 0 } };
            if (client >= 0) {
                if (m_in_flight < max_in_flight && unparsed.empty())
                    fds[2].events |= POLLIN;
                if (!unwritten.empty())
                    fds[2].events |= POLLOUT;
            }
            // Bytes still to take and room for them: look again at once.
            bool more = client >= 0 && !unparsed.empty() && m_in_flight < max_in_flight;
            if (poll(fds, client >= 0 ? 3 : 2, more ? 0 : -1) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t got = read(m_wake_fd, &count, sizeof count);
            }
            {
                std::lock_guard lock(m_out_lock);
                for (auto& [to, bytes] : m_out_queue)
                    if (client >= 0 && to == connection)
                        unwritten += bytes;
                m_out_queue.clear();
            }
            if (unwritten.size() > max_unwritten)
                drop_client();
            if (fds[0].revents & POLLIN) {
                int accepted = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (accepted >= 0 && client >= 0 && peer_has_left(client)) {
                    // What it sent before it left is served as far as
                    // there is room, then the newcomer takes its place.
                    char buffer[4096];
                    ssize_t got = 0;
                    while (unparsed.size() < max_parting_bytes
                        && (got = read(client, buffer, sizeof buffer)) > 0)
                        unparsed.append(buffer, size_t(got));
                    take_unparsed();
                    drop_client();
                }
                if (accepted >= 0 && client >= 0) {
                    close(accepted); // one client at a time
                } else if (accepted >= 0) {
                    client = accepted;
                    int on = 1;
                    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    connection = next_connection++;
                    m_reader = gdb::PacketReader();
                    m_no_ack = false;
                    uint64_t fresh = connection;
                    m_kernel.post([this, fresh] { connected(fresh); });
                    continue;
                }
            }
            if (client < 0)
                continue;
            if (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                drop_client();
                continue;
            }
            if (fds[2].revents & POLLIN) {
                char buffer[4096];
                ssize_t got = read(client, buffer, sizeof buffer);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    drop_client();
                    continue;
                }
                if (got > 0) {
                    unparsed.append(buffer, size_t(got));
                    take_unparsed();
                }
            }
            if (!unwritten.empty()) {
                ssize_t sent = ::send(client, unwritten.data(), unwritten.size(), MSG_NOSIGNAL);
                if (sent > 0)
                    unwritten.erase(0, size_t(sent));
                else if (sent < 0 && errno != EAGAIN && errno != EINTR)
                    drop_client();
            }
        }
        // The host is ending: what the client is owed (the exit's reply) goes
        // out first, for a moment at most.
        std::lock_guard lock(m_out_lock);
        for (auto& [to, bytes] : m_out_queue)
            if (client >= 0 && to == connection)
                unwritten += bytes;
        m_out_queue.clear();
    } catch (...) {
        // Out of memory on hostile input: the stub stops serving; guests go on.
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (client >= 0 && !unwritten.empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd out { client, POLLOUT, 0 };
        if (poll(&out, 1, 100) <= 0)
            continue;
        ssize_t sent = ::send(client, unwritten.data(), unwritten.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        unwritten.erase(0, size_t(sent));
    }
    drop_client();
}

} // namespace spawn::kernel
