#include "ClientRequest.h"

#include "KeyCodes.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

namespace spawn::automation {

using nlohmann::json;

namespace {

std::optional<int> to_int(const std::string& s)
{
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// KEY...: chords such as a, Return, ctrl+a, shift+Tab or code=200, checked
// here with the table the host uses, so a typo is a bad command line.
std::variant<json, std::string> key_arguments(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return std::string("expected KEY...");
    json keys = json::array();
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto chord = ws::keys::parse_chord(args[i]);
        if (auto* error = std::get_if<std::string>(&chord))
            return *error;
        keys.push_back(args[i]);
    }
    return json { { "keys", keys } };
}

json request(const std::string& name, json args = json::object())
{
    return { { "execute", name }, { "arguments", std::move(args) } };
}

} // namespace

std::string client_usage()
{
    std::string text
        = "commands:\n"
          "  move X Y                     move the pointer\n"
          "  press [X Y] [BUTTON]         press a button (1 left, 2 right, 4 middle),\n"
          "                               at X Y if given\n"
          "  release [X Y] [BUTTON]       release it\n"
          "  drag X1 Y1 X2 Y2 [BUTTON]    press at X1 Y1, move to X2 Y2, release\n"
          "  click X Y [BUTTON]           move, press and release\n"
          "  key KEY...                   press and release keys in turn; KEY is a character,\n"
          "                               a name (Return, Tab, F1, ...), code=N, or a chord:\n"
          "                               ctrl+a, shift+Tab, ctrl+alt+Delete\n"
          "  key-press KEY...             only press them (modifiers first)\n"
          "  key-release KEY...           only release them (modifiers last)\n"
          "  type TEXT                    type a string\n"
          "  wait-idle [TIMEOUT_MS]       wait until nothing is painting and every guest waits\n"
          "  screenshot PATH [WINDOW_ID] [--no-pointer]\n"
          "                               PNG of the screen, or of one window's content\n"
          "  windows [--json]             the windows, as a table (or as JSON)\n"
          "  processes [--json]           the processes, as a tree (or as JSON)\n"
          "  quit [STATUS]                end the system\n"
          "  mark NAME                    once idle, keep the screen as mark NAME of the\n"
          "                               recording (spawnhost --record)\n"
          "  paint-flash on|off [MS]      outline every repainted rect for MS (default 100)\n"
          "  raw JSON                     send a request object as it is\n"
          "  compare A.png B.png [--fuzz N] [--diff OUT.png]\n"
          "                               status 0 when the pictures match (each channel within\n"
          "                               N, default 0), 1 when not; OUT.png shows where\n"
          "  -f FILE, or - for standard input: one command per line, on one connection;\n"
          "  the first that fails ends the run with its status ('#' starts a comment)\n";
    text += "key names:";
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

std::variant<json, std::string> build_request(
    const std::vector<std::string>& args, const std::string& cwd)
{
    if (args.empty())
        return std::string("no command given");
    const std::string& cmd = args[0];
    auto ints = [&](std::size_t from, std::size_t min, std::size_t max,
                    std::vector<int>& out) -> std::optional<std::string> {
        std::size_t n = args.size() - from;
        if (n < min || n > max)
            return cmd + ": wrong number of arguments";
        for (std::size_t i = from; i < args.size(); ++i) {
            auto v = to_int(args[i]);
            if (!v)
                return cmd + ": not a number: " + args[i];
            out.push_back(*v);
        }
        return std::nullopt;
    };
    std::vector<int> v;

    if (cmd == "move") {
        if (auto e = ints(1, 2, 2, v))
            return *e;
        return request("pointer-move", { { "x", v[0] }, { "y", v[1] } });
    }
    if (cmd == "press" || cmd == "release") {
        // [BUTTON], or X Y [BUTTON]: move there first.
        if (auto e = ints(1, 0, 3, v))
            return *e;
        json a = json::object();
        if (v.size() >= 2) {
            a["x"] = v[0];
            a["y"] = v[1];
        }
        if (v.size() == 1 || v.size() == 3)
            a["button"] = v.back();
        return request(cmd == "press" ? "pointer-press" : "pointer-release", a);
    }
    if (cmd == "drag") {
        if (auto e = ints(1, 4, 5, v))
            return *e;
        json a = { { "x1", v[0] }, { "y1", v[1] }, { "x2", v[2] }, { "y2", v[3] } };
        if (v.size() == 5)
            a["button"] = v[4];
        return request("drag", a);
    }
    if (cmd == "click") {
        if (auto e = ints(1, 2, 3, v))
            return *e;
        json a = { { "x", v[0] }, { "y", v[1] } };
        if (v.size() == 3)
            a["button"] = v[2];
        return request("click", a);
    }
    if (cmd == "key-press" || cmd == "key-release" || cmd == "key") {
        auto a = key_arguments(args);
        if (auto* e = std::get_if<std::string>(&a))
            return cmd + ": " + *e;
        return request(cmd, std::get<json>(a));
    }
    if (cmd == "type") {
        if (args.size() != 2)
            return std::string("type: expected one TEXT argument");
        return request("type", { { "text", args[1] } });
    }
    if (cmd == "wait-idle") {
        if (auto e = ints(1, 0, 1, v))
            return *e;
        json a = json::object();
        if (!v.empty())
            a["timeout_ms"] = v[0];
        return request("wait-idle", a);
    }
    if (cmd == "screenshot") {
        std::vector<std::string> rest;
        bool pointer = true;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--no-pointer")
                pointer = false;
            else
                rest.push_back(args[i]);
        }
        if (rest.empty() || rest.size() > 2)
            return std::string("screenshot: expected PATH [WINDOW_ID]");
        std::string path = rest[0];
        if (path[0] != '/')
            path = cwd + "/" + path;
        json a = { { "path", path }, { "pointer", pointer } };
        if (rest.size() == 2) {
            auto id = to_int(rest[1]);
            if (!id)
                return "screenshot: not a window id: " + rest[1];
            a["window"] = *id;
        }
        return request("screenshot", a);
    }
    if (cmd == "windows" || cmd == "processes") {
        if (args.size() != 1)
            return cmd + ": takes no arguments";
        return request(cmd == "windows" ? "list-windows" : "list-processes");
    }
    if (cmd == "quit") {
        if (auto e = ints(1, 0, 1, v))
            return *e;
        json a = json::object();
        if (!v.empty())
            a["status"] = v[0];
        return request("quit", a);
    }
    if (cmd == "mark") {
        if (args.size() != 2)
            return std::string("mark: expected one NAME");
        return request("mark", { { "name", args[1] } });
    }
    if (cmd == "paint-flash") {
        if (args.size() < 2 || args.size() > 3 || (args[1] != "on" && args[1] != "off"))
            return std::string("paint-flash: expected on|off [MS]");
        json a = { { "on", args[1] == "on" } };
        if (args.size() == 3) {
            auto length = to_int(args[2]);
            if (!length || *length < 1 || *length > 60000)
                return "paint-flash: MS must be 1..60000, not " + args[2];
            a["duration_ms"] = *length;
        }
        return request("paint-flash", a);
    }
    if (cmd == "raw") {
        if (args.size() != 2)
            return std::string("raw: expected one JSON argument");
        json r = json::parse(args[1], nullptr, false);
        if (r.is_discarded() || !r.is_object())
            return std::string("raw: not a JSON object");
        return r;
    }
    return "unknown command " + cmd;
}

Connection::~Connection()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::optional<std::string> Connection::open(const std::string& socket_path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path)
        return "bad socket path '" + socket_path + "'";
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::string e = "connect " + socket_path + ": " + std::strerror(errno);
        close(m_fd);
        m_fd = -1;
        return e;
    }
    if (!read_line()) {
        close(m_fd);
        m_fd = -1;
        return std::string("connection closed by the host");
    }
    return std::nullopt;
}

std::optional<std::string> Connection::read_line()
{
    char chunk[4096];
    for (;;) {
        std::size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        ssize_t n = read(m_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::variant<json, std::string> Connection::request(const json& req)
{
    if (m_fd < 0)
        return std::string("not connected");
    std::string line = req.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    for (std::size_t done = 0; done < line.size();) {
        ssize_t n = send(m_fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string("connection closed by the host");
        done += static_cast<std::size_t>(n);
    }
    // Pushed events may come before the reply; the reply is the next line
    // that is not one.
    while (auto reply = read_line()) {
        json r = json::parse(*reply, nullptr, false);
        if (r.is_discarded())
            return "unreadable reply: " + *reply;
        if (r.is_object() && r.contains("event"))
            continue;
        return r;
    }
    return std::string("connection closed by the host");
}

std::variant<json, std::string> send_request(const std::string& socket_path, const json& req)
{
    Connection connection;
    if (auto error = connection.open(socket_path))
        return *error;
    return connection.request(req);
}

} // namespace spawn::automation
