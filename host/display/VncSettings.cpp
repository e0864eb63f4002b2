/*
 * Reads the VNC front end's listening address and password from text and checks both before they
 * are used. Failures come back as messages for the user rather than exceptions: as the variant's
 * string, in VncPasswordFile::error, or as a non-empty fault. Both a password file and a password
 * from elsewhere are judged by vnc_password_fault(), so the same limits hold for each. Buffers
 * that held a refused or copied password are wiped on the way.
 */
#include "VncSettings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace spawn::display {

namespace {

// Only literal addresses pass, as inet_pton() looks up no names. The buffer is sized for IPv6, the
// larger of the two results.
bool numeric_address(const std::string& text)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1
        || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

} // namespace

std::variant<VncSettings, std::string> parse_vnc_address(std::string_view text)
{
    auto quoted = [&] { return "'" + std::string(text) + "'"; };
    std::string_view host = text;
    std::string_view port;
    bool has_port = false;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos)
            return quoted() + ": an IPv6 address in [ ] lacks its ]";
        // For "[::1]:5901" the bracket closes at index 4, so host is "::1", rest is ":5901" and
        // port is "5901". Without a rest the default port stays.
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return quoted() + " is not [ADDRESS]:PORT";
        has_port = !rest.empty();
        port = has_port ? rest.substr(1) : rest;
    } else if (auto colon = text.find(':'); colon != std::string_view::npos) {
        // A second colon means a bare IPv6 address, where the port could not be told from the last
        // group.
        if (text.find(':', colon + 1) != std::string_view::npos)
            return quoted() + ": write an IPv6 address as [ADDRESS]:PORT";
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        has_port = true;
    }
    VncSettings settings;
    // An empty host, as in ":5901", keeps the default address.
    if (!host.empty())
        settings.address = host == "localhost" ? "127.0.0.1" : std::string(host);
    if (!numeric_address(settings.address))
        return "'" + settings.address + "' is not a numeric IPv4 or IPv6 address";
    if (has_port) {
        int value = -1;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars() stops at the first character that does not fit, so the end must be checked
        // as well: "59x" would otherwise pass as 59. A colon with nothing after it is refused too.
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 0
            || value > 65535)
            return "'" + std::string(port) + "' is not a port (0 to 65535; 0 picks a free one)";
        settings.port = value;
    }
    return settings;
}

bool is_loopback_address(const std::string& address)
{
    in_addr v4 {};
    // The address is in network byte order; after ntohl() the top byte is the first number, so all
    // of 127.x.x.x counts as loopback.
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        // An IPv4 address mapped into IPv6 keeps its four bytes at 12 to 15, so byte 12 is the
        // first number.
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            return v6.s6_addr[12] == 127;
    }
    // Text that is no address counts as not loopback, which makes VncDisplay::start() insist on a
    // password.
    return false;
}

std::string vnc_password_fault(std::string_view password)
{
    if (password.empty())
        return "the VNC password is empty";
    if (password.size() > max_vnc_password)
        return "the VNC password is longer than " + std::to_string(max_vnc_password)
            + " bytes (viewers would only check the first " + std::to_string(max_vnc_password)
            + ")";
    // The password is handed to the VNC library as a C string, which would end at the NUL.
    if (password.find('\0') != std::string_view::npos)
        return "the VNC password holds a NUL byte";
    return {};
}

VncPasswordFile read_vnc_password_file(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return { {},
            std::string("cannot read the VNC password file ") + path + ": " + strerror(errno) };
    // A line a little longer than any usable password is enough to refuse it.
    char buffer[256];
    size_t length = 0;
    for (;;) {
        // One read may return only part of the line, from a pipe for instance, so reading goes on
        // until a newline, the end of the file or a full buffer.
        ssize_t n = read(fd, buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += size_t(n);
        if (length == sizeof buffer || memchr(buffer, '\n', length))
            break;
    }
    close(fd);
    std::string_view text(buffer, length);
    // Without a newline find() gives npos and the whole text is kept.
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    // Copied before the wipe below, because `text` only points into the buffer.
    std::string password(text);
    explicit_bzero(buffer, sizeof buffer);
    if (std::string fault = vnc_password_fault(password); !fault.empty()) {
        forget_secret(password);
        return { {}, fault + " (in " + path + ")" };
    }
    return { std::move(password), {} };
}

void forget_secret(std::string& secret)
{
    // explicit_bzero() is not optimised away as a plain memset() could be. It must precede
    // clear(), after which size() is 0 and nothing would be wiped.
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace spawn::display
