// spawnctl: one automation request from the command line.

#include "ClientRequest.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace spawn::automation;

int main(int argc, char** argv)
{
    std::string socket_path;
    if (const char* env = std::getenv("SPAWN_AUTOMATION"))
        socket_path = env;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--socket" || a == "-s") && i + 1 < argc) {
            socket_path = argv[++i];
        } else if (a.rfind("--socket=", 0) == 0) {
            socket_path = a.substr(9);
        } else if (a == "--help" || a == "-h") {
            std::cout << client_usage();
            return 0;
        } else {
            args.push_back(a);
        }
    }
    if (socket_path.empty()) {
        std::cerr << "spawnctl: no socket (give --socket PATH or set SPAWN_AUTOMATION)\n"
                  << client_usage();
        return 2;
    }
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size()))
        cwd[0] = '\0';
    auto request = build_request(args, cwd.data());
    if (auto* error = std::get_if<std::string>(&request)) {
        std::cerr << "spawnctl: " << *error << "\n" << client_usage();
        return 2;
    }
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
