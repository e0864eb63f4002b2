// spawnctl: drives a running system through its automation socket.

#include "ClientRequest.h"
#include "CommandLine.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

using namespace spawn::automation;
namespace command_line = spawn::command_line;

int main(int argc, char** argv)
{
    CLI::App app("Drives a running system through its automation socket.", "spawnctl");
    app.formatter(std::make_shared<command_line::Formatter>("COMMAND [ARG...]"));
    // Options end at COMMAND: what follows is the command's own.
    app.prefix_command();
    app.set_version_flag("--version", std::string("spawnctl ") + command_line::kVersion);
    std::string socket_path;
    app.add_option("-s,--socket", socket_path, "the automation socket (default: $SPAWN_AUTOMATION)")
        ->envname("SPAWN_AUTOMATION")
        ->type_name("PATH");
    app.footer(client_usage()
        + "\nExit status: 0 done, 1 the host refused or could not be reached, "
          "2 a bad command line.");
    if (int status = command_line::parse(app, argc, argv); status >= 0)
        return status;

    std::vector<std::string> args = app.remaining();
    if (!args.empty() && args.front() == "--")
        args.erase(args.begin());
    else if (!args.empty() && args.front().starts_with("-"))
        return command_line::refuse(app, "unknown option " + args.front());
    if (args.empty())
        return command_line::refuse(app, "no COMMAND given");
    if (socket_path.empty())
        return command_line::refuse(app, "no socket (give --socket PATH or set SPAWN_AUTOMATION)");

    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size()))
        cwd[0] = '\0';
    auto request = build_request(args, cwd.data());
    if (auto* error = std::get_if<std::string>(&request))
        return command_line::refuse(app, *error);
    auto reply = send_request(socket_path, std::get<nlohmann::json>(request));
    if (auto* error = std::get_if<std::string>(&reply)) {
        std::cerr << "spawnctl: " << *error << "\n";
        return 1;
    }
    const auto& r = std::get<nlohmann::json>(reply);
    if (r.contains("error")) {
        const auto& e = r["error"];
        std::cerr << "spawnctl: " << e.value("class", "Error") << ": " << e.value("desc", "")
                  << "\n";
        return 1;
    }
    const auto& value = r.contains("return") ? r["return"] : r;
    if (!(value.is_object() && value.empty()))
        std::cout << value.dump(2) << "\n";
    return 0;
}
