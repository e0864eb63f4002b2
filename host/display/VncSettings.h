#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace spawn::display {

// Where the VNC front end listens and what a viewer must know.
struct VncSettings {
    std::string address = "127.0.0.1"; // numeric IPv4 or IPv6
    int port = 5900; // 0: any free port (the display's location() tells which)
    std::string password; // empty: none, which only a loopback address allows
};

// "ADDRESS:PORT", "ADDRESS", ":PORT" or "[IPV6]:PORT" ("localhost" is
// 127.0.0.1; the port defaults to 5900). The settings, or why not.
std::variant<VncSettings, std::string> parse_vnc_address(std::string_view text);

bool is_loopback_address(const std::string& address);

// The classic VNC handshake keeps 8 bytes of a password: longer ones would
// silently match on their first 8, so they are refused.
inline constexpr std::size_t max_vnc_password = 8;

// The password in the first line of `path`, without its line ending; or why
// it cannot be used (unreadable, empty, longer than max_vnc_password). The
// message never holds the password.
struct VncPasswordFile {
    std::string password; // empty when `error` says why
    std::string error;
};
VncPasswordFile read_vnc_password_file(const std::string& path);

// Checks a password taken from elsewhere (the environment) the same way;
// empty when it can be used.
std::string vnc_password_fault(std::string_view password);

// Wipes a secret's bytes before its memory goes back.
void forget_secret(std::string& secret);

} // namespace spawn::display
