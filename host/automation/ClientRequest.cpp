/*
 * The client's side of the automation socket: it words the help, turns command-line arguments into
 * a request object and exchanges JSON lines with the host. Connection::open must succeed before
 * request() or next_event() can use the socket. Both read through read_line, which keeps bytes
 * beyond the first newline in m_buffer for the next call. Pushed events share the stream with
 * replies, so request() sets aside those it meets in m_events, and next_event() hands these out
 * before reading more.
 */
#include "ClientRequest.h"

#include "Commands.h"
#include "SendAll.h"
#include "winserver/KeyCodes.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace spawn::automation {

using nlohmann::json;

std::string client_usage()
{
    // Each command's word and arguments in a column, its help beside them
    // (below them when they are too wide).
    constexpr std::size_t help_column = 31;
    std::string text = "commands:\n";
    for (const Command& command : commands()) {
        if (command.word.empty())
            continue;
        std::string left = "  " + std::string(command.word);
        if (!command.usage.empty())
            left += " " + std::string(command.usage);
        text += left;
        // At least one space must separate the two columns: 30 characters on the left still leave
        // one before column 31, while 31 push the help onto the next line.
        if (left.size() + 1 > help_column)
            text += "\n" + std::string(help_column, ' ');
        else
            text += std::string(help_column - left.size(), ' ');
        // A line break inside the help text is followed by the indent, so the later lines stay in
        // the help column.
        for (char c : command.help)
            text += c == '\n' ? "\n" + std::string(help_column, ' ') : std::string(1, c);
        text += "\n";
    }
    text += "  wait-for window TITLE [--timeout MS]\n"
            "                               until a window with that title exists (default\n"
            "                               10000 ms; status 1 if not); prints it\n"
            "  wait-for exit PID [--timeout MS]\n"
            "                               until the process has ended; prints its status\n"
            "  events [--count N] [--timeout MS] [--window W]... [NAME...]\n"
            "                               print pushed events (all, or those named; about\n"
            "                               window W only, an id or a title) as JSON lines,\n"
            "                               until N came, MS passed or the system ends\n"
            "  raw JSON                     send a request object as it is\n"
            "  compare A.png B.png [--fuzz N] [--diff OUT.png]\n"
            "                               status 0 when the pictures match (each channel within\n"
            "                               N, default 0), 1 when not; OUT.png shows where\n"
            "  -f FILE, or - for standard input: one command per line, on one connection;\n"
            "  the first that fails ends the run with its status ('#' starts a comment)\n";
    text += "key names:";
    // Counts the characters already on the line, "key names:" being 10. A name is added with its
    // space while the total stays within 79: at column 74 a name of four letters fits, one of five
    // starts a new line.
    std::size_t column = 10;
    for (auto name : ws::keys::key_names()) {
        if (column + name.size() + 1 > 79) {
            text += "\n ";
            column = 1;
        }
        text += " ";
        text += name;
        column += name.size() + 1;
    }
    return text + "\n";
}

Expected<json> build_request(const std::vector<std::string>& args, const std::string& cwd)
{
    if (args.empty())
        return Error::because("no command given");
    const std::string& cmd = args[0];
    if (cmd == "raw") {
        if (args.size() != 2)
            return Error::because("raw: expected one JSON argument");
        // With exceptions turned off, malformed text gives a discarded value, which the next test
        // catches. Apart from having to be an object, the request is not checked here.
        json r = json::parse(args[1], nullptr, false);
        if (r.is_discarded() || !r.is_object())
            return Error::because("raw: not a JSON object");
        return r;
    }
    const Command* command = find_client_command(cmd);
    if (!command)
        return Error::because("unknown command " + cmd);
    auto arguments = command->arguments(args, cwd);
    if (!arguments)
        return arguments.error();
    // The word typed by the user only finds the table entry; the host is sent the entry's own
    // name.
    return json { { "execute", command->name }, { "arguments", *arguments } };
}

Connection::~Connection()
{
    if (m_fd >= 0)
        close(m_fd);
}

Expected<void> Connection::open(const std::string& socket_path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to the size of sun_path is
    // already too long.
    if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path)
        return Error::because("bad socket path '" + socket_path + "'");
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return Error::because(std::string("socket: ") + std::strerror(errno));
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The message is built before close(), which may overwrite errno.
        std::string e = "connect " + socket_path + ": " + std::strerror(errno);
        close(m_fd);
        m_fd = -1;
        return Error::because(e);
    }
    // The host greets each client it serves with one line. It is consumed here, or the first
    // request() would take it for its reply.
    if (!read_line()) {
        close(m_fd);
        m_fd = -1;
        return Error::because("connection closed by the host");
    }
    return {};
}

std::optional<std::string> Connection::read_line(int timeout_ms, bool* timed_out)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a line that trickles in piece by piece cannot stretch the
    // wait. A negative timeout skips the poll below and blocks in read().
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    char chunk[4096];
    for (;;) {
        // The buffer is searched before the clock is looked at: a line that has already arrived is
        // returned even when no time is left.
        std::size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        if (timeout_ms >= 0) {
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                      .count();
            pollfd ready { m_fd, POLLIN, 0 };
            // Time left is cut to whole milliseconds, so less than one counts as run out. A poll
            // error other than an interruption falls through to read(), which then reports the
            // failure.
            int n = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                // The flag is only ever set to true, so the caller must clear it first; it tells a
                // timeout from a closed connection, as both return nullopt.
                if (timed_out)
                    *timed_out = true;
                return std::nullopt;
            }
        }
        ssize_t n = read(m_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // At end of stream, a last piece without a newline is not returned as a line.
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

Expected<json> Connection::request(const json& req)
{
    if (m_fd < 0)
        return Error::because("not connected");
    // The compact form keeps the request on one line, as a newline ends it for the host. Invalid
    // UTF-8, which an argument may contain, is replaced instead of making dump() throw.
    std::string line = req.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    if (!send_all(m_fd, line))
        return Error::because("connection closed by the host");
    // Pushed events may come before the reply; the reply is the next line
    // that is not one.
    while (auto reply = read_line()) {
        json r = json::parse(*reply, nullptr, false);
        if (r.is_discarded())
            return Error::because("unreadable reply: " + *reply);
        if (r.is_object() && r.contains("event")) {
            // Bounded like the host's queue: a client that never asks for
            // them keeps only the latest.
            if (m_events.size() >= 4096)
                m_events.pop_front();
            m_events.push_back(std::move(r));
            continue;
        }
        // An error object from the host is returned like any other reply; callers must look inside
        // the value to tell.
        return r;
    }
    return Error::because("connection closed by the host");
}

std::optional<Expected<json>> Connection::next_event(int timeout_ms)
{
    // Events set aside by request() came before anything still unread, so giving them out first
    // keeps the order of arrival.
    if (!m_events.empty()) {
        json event = std::move(m_events.front());
        m_events.pop_front();
        return Expected<json>(std::move(event));
    }
    if (m_fd < 0)
        return Expected<json>(Error::because("not connected"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Worked out again on each round, so skipped lines do not extend the wait. Clamped at zero
        // because read_line takes a negative number as no limit: 5 ms past the deadline must give
        // 0, not -5.
        int left = timeout_ms < 0 ? -1
                                  : static_cast<int>(std::max<long long>(0,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count()));
        bool timed_out = false;
        auto line = read_line(left, &timed_out);
        // Running out of time gives an empty optional, while a lost connection gives an error
        // inside it, so a caller can go on waiting after the first.
        if (timed_out)
            return std::nullopt;
        if (!line)
            return Expected<json>(Error::because("connection closed by the host"));
        json r = json::parse(*line, nullptr, false);
        if (r.is_object() && r.contains("event"))
            return Expected<json>(std::move(r));
        // Anything else (a stray reply) is not an event.
    }
}

Expected<json> send_request(const std::string& socket_path, const json& req)
{
    // The connection lasts for this one request; events that arrive ahead of the reply are dropped
    // with it.
    Connection connection;
    if (auto opened = connection.open(socket_path); !opened)
        return opened.error();
    return connection.request(req);
}

} // namespace spawn::automation
