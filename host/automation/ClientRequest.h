#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

namespace spawn::automation {

// spawnctl's command line (after the options) as a request object, or a
// message saying what is wrong with it. Relative screenshot paths are made
// absolute against `cwd`, since the host may run elsewhere.
std::variant<nlohmann::json, std::string> build_request(
    const std::vector<std::string>& args, const std::string& cwd);

// The commands and their arguments, for --help.
std::string client_usage();

// Connects to the automation socket, reads the greeting, sends one request
// and returns the reply, or a message on failure.
std::variant<nlohmann::json, std::string> send_request(
    const std::string& socket_path, const nlohmann::json& request);

} // namespace spawn::automation
