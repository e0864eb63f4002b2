#pragma once

// What the debugger stub's tests share: a program started with its output
// in pipes, and a client that speaks the protocol itself, byte by byte.

#include "ChildGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "debugger/GdbPackets.h"

namespace gdb_test {

using namespace std::chrono_literals;
inline constexpr const char* probe = "/tests/gdb_probe";

// Reads what is there within the time left; false at end of file.
inline bool read_some(int fd, std::string& into, std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd poll_fd { fd, POLLIN, 0 };
    if (left.count() <= 0 || poll(&poll_fd, 1, int(left.count())) <= 0)
        return false;
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    into.append(buffer, size_t(got));
    return true;
}

struct Finished {
    int status = -1;
    std::string out, err;
};

// Starts a program, its output in pipes, and collects it to the end; in
// `folder` when one is given.
class Started {
public:
    explicit Started(std::vector<std::string> arguments, const char* folder = nullptr)
    {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        pid_t pid = test::fork_in_own_group();
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            if (folder && chdir(folder) != 0)
                _exit(126);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        m_group = test::ChildGroup(pid);
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~Started()
    {
        m_group.end();
        close(m_out);
        close(m_err);
    }

    // Waits for standard error to match; the first group, or "" at the end.
    std::string wait_in_err(const std::regex& pattern, std::chrono::milliseconds within = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + within;
        std::smatch match;
        while (!std::regex_search(m_err_text, match, pattern))
            if (!read_some(m_err, m_err_text, deadline))
                return "";
        return match[1];
    }

    // Reads standard output until `done` holds for all it printed so far;
    // false when the time ran out or the output ended first.
    bool wait_in_out(
        const std::function<bool(const std::string&)>& done, std::chrono::milliseconds within = 20s)
    {
        auto deadline = std::chrono::steady_clock::now() + within;
        while (!done(m_out_text))
            if (!read_some(m_out, m_out_text, deadline))
                return false;
        return true;
    }
    // All standard output has printed so far, read without waiting.
    const std::string& out_now()
    {
        while (read_some(m_out, m_out_text, std::chrono::steady_clock::now() + 5ms)) { }
        return m_out_text;
    }
    pid_t pid() const { return m_group.leader(); }

    Finished finish(std::chrono::milliseconds within = 60s)
    {
        auto deadline = std::chrono::steady_clock::now() + within;
        Finished done;
        bool out_open = true, err_open = true;
        while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
            pollfd fds[2]
                = { { out_open ? m_out : -1, POLLIN, 0 }, { err_open ? m_err : -1, POLLIN, 0 } };
            poll(fds, 2, 100);
            if (fds[0].revents)
                out_open = read_some(m_out, m_out_text, deadline);
            if (fds[1].revents)
                err_open = read_some(m_err, m_err_text, deadline);
        }
        done.status = test::exit_code(out_open || err_open ? m_group.end() : m_group.wait());
        done.out = m_out_text;
        done.err = m_err_text;
        return done;
    }

private:
    test::ChildGroup m_group;
    int m_out = -1, m_err = -1;
    std::string m_out_text, m_err_text;
};

// The port a spawnhost started with `--gdb 0` names.
inline std::string start_debugged(Started& host)
{
    return host.wait_in_err(std::regex("debugger can connect to 127\\.0\\.0\\.1:([0-9]+)"));
}

inline std::string hex_address(uint32_t address)
{
    char text[16];
    snprintf(text, sizeof text, "%x", address);
    return text;
}

// A client speaking the protocol itself.
class RawClient {
public:
    explicit RawClient(const std::string& port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void send_raw(const std::string& bytes)
    {
        ASSERT_EQ(write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Sends what the connection takes without waiting; how much that was
    // (0 too once the host has closed it).
    size_t send_some(std::string_view bytes)
    {
        ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return sent > 0 ? size_t(sent) : 0;
    }
    // Reads and drops everything until the host closes the connection
    // (or resets it): true if it did within `within`.
    bool closed_by_host(std::chrono::milliseconds within = 20s)
    {
        auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd poll_fd { m_fd, POLLIN, 0 };
            if (left.count() <= 0 || poll(&poll_fd, 1, int(left.count())) <= 0)
                return false;
            char buffer[65536];
            ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno == ECONNRESET))
                return true;
        }
    }
    // Sends a packet; the reply's payload ("<none>" when none came).
    std::string ask(const std::string& payload)
    {
        send_raw(spawn::kernel::gdb::frame(payload));
        return reply();
    }
    std::string reply(std::chrono::milliseconds within = 20s)
    {
        auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            auto start = m_text.find('$');
            auto end = m_text.find('#', start == std::string::npos ? 0 : start);
            if (start != std::string::npos && end != std::string::npos
                && end + 2 < m_text.size() + 0 && end + 3 <= m_text.size()) {
                refusals += size_t(std::count(m_text.begin(), m_text.begin() + long(start), '-'));
                std::string payload = m_text.substr(start + 1, end - start - 1);
                m_text.erase(0, end + 3);
                return payload;
            }
            if (!read_some(m_fd, m_text, deadline))
                return "<none>";
        }
    }
    bool connected = false;
    size_t refusals = 0; // '-': packets the host asked to have sent again

private:
    int m_fd = -1;
    std::string m_text;
};

// Where a function of the probe starts, by its (mangled) name.
inline uint32_t probe_function_address(const std::string& symbol)
{
    Started nm({ "nm", std::string(SPAWN_ROOT_DIR) + probe });
    Finished listed = nm.finish();
    std::smatch match;
    std::regex line("([0-9a-f]{8}) [TB] " + symbol + "\\b");
    EXPECT_TRUE(std::regex_search(listed.out, match, line)) << listed.out;
    return match.empty() ? 0 : uint32_t(std::stoul(match[1], nullptr, 16));
}

inline uint32_t probe_sum_address()
{
    return probe_function_address("_Z9probe_sumi");
}

} // namespace gdb_test
