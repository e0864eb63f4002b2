#pragma once

#include "common/Expected.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace spawn::automation {

// spawnctl's command line (after the options) as a request object, or a
// message saying what is wrong with it. Relative screenshot paths are made
// absolute against `cwd`, since the host may run elsewhere.
Expected<nlohmann::json> build_request(
    const std::vector<std::string>& args, const std::string& cwd);

// The commands and their arguments, for --help.
std::string client_usage();

// One connection to the automation socket, for any number of requests.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects and reads the greeting.
    Expected<void> open(const std::string& socket_path);
    bool is_open() const { return m_fd >= 0; }
    // Sends a request and returns its reply. Pushed events that come before
    // it are kept for next_event().
    Expected<nlohmann::json> request(const nlohmann::json& request);
    // The next pushed event (kept ones first), waiting at most `timeout_ms`
    // (-1: for ever): nullopt on timeout, a message when the connection ends.
    std::optional<Expected<nlohmann::json>> next_event(int timeout_ms);

private:
    // A whole line, waiting at most timeout_ms (-1: for ever); "" on timeout
    // is told apart by `timed_out`.
    std::optional<std::string> read_line(int timeout_ms = -1, bool* timed_out = nullptr);
    int m_fd = -1;
    std::string m_buffer;
    std::deque<nlohmann::json> m_events;
};

// Connects to the automation socket, reads the greeting, sends one request
// and returns the reply, or a message on failure.
Expected<nlohmann::json> send_request(
    const std::string& socket_path, const nlohmann::json& request);

} // namespace spawn::automation
