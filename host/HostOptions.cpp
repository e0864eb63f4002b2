#include "HostOptions.h"

#include "CommandDispatcher.h"
#include "CommandLine.h"

#include <filesystem>

namespace spawn {

namespace {

std::string default_root()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "root";
    return (self.parent_path() / "root").string();
}

// "NUMBER<separator>NUMBER" with both parts whole numbers.
bool number_pair(const std::string& text, char separator, long long& first, long long& second)
{
    auto at = text.find(separator);
    return at != std::string::npos && command_line::whole_number(text.substr(0, at), first)
        && command_line::whole_number(text.substr(at + 1), second);
}

} // namespace

std::variant<HostOptions, int> parse_host_options(int argc, char** argv)
{
    using command_line::number_in;
    HostOptions options;
    auto& config = options.config;
    config.root_path = default_root();

    CLI::App app("Runs the guest program PROGRAM (a path inside the root, e.g. /bin/Spawnbar).\n"
                 "The host's exit status is the first program's.\n",
        "spawnhost");
    app.formatter(std::make_shared<command_line::Formatter>("PROGRAM [ARG...]"));
    // Options end at PROGRAM: what follows is the program's own.
    app.prefix_command();
    app.set_version_flag("--version",
        std::string("spawnhost ") + command_line::kVersion + " (automation protocol "
            + std::to_string(
                automation::CommandDispatcher::greeting()["greeting"]["protocol"].get<int>())
            + ")");

    app.add_option("--root", config.root_path,
           "the guest's \"/\" (default: the root folder next to spawnhost)")
        ->type_name("DIR");
    app.add_option("--console", options.console_path, "write the debug console to FILE")
        ->type_name("FILE");
    app.add_flag("--trace{-}", options.trace_path,
        "print every system call as it is served\n(to standard error; --trace=FILE: to FILE)");
    std::string display;
    app.add_option("--display", display,
           "show the screen in a window (sdl) or keep it in memory (headless);\n"
           "default: a window where a display is available")
        ->check(CLI::IsMember({ "sdl", "headless" }))
        ->type_name("KIND");
    std::string screen;
    app.add_option("--screen", screen, "the screen's size, 64 to 8192 each (default 1024x768)")
        ->type_name("WxH")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                long long width = 0, height = 0;
                if (!number_pair(text, 'x', width, height))
                    return "'" + text + "' is not WIDTHxHEIGHT";
                if (width < 64 || height < 64 || width > 8192 || height > 8192)
                    return text + ": each side must be 64 to 8192";
                return {};
            },
            ""));
    app.add_option("--automation", config.automation_socket,
           "listen for automation commands on this Unix socket")
        ->type_name("SOCKET");
    app.add_option(
           "--env", config.environment, "add to the first program's environment (repeatable)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                auto equals = text.find('=');
                if (equals == std::string::npos || equals == 0)
                    return "'" + text + "' is not NAME=VALUE";
                return {};
            },
            ""));
    app.add_option("--max-processes", config.max_processes, "limit on guest processes (default 64)")
        ->type_name("N")
        ->check(number_in(1, 4096));
    app.add_flag_function(
        "--no-pin", [&config](std::int64_t) { config.pin_to_one_cpu = false; },
        "let the host and its guests run on any processor\n"
        "(by default they share one: a served call is cheaper)");
    app.add_flag(
        "--end-with-first", config.end_with_first, "end every guest when the first program ends");
    std::string fail_call;
    app.add_option(
           "--fail-call", fail_call, "answer every call NUMBER with error ERROR (for tests)")
        ->type_name("NUMBER:ERROR")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                long long number = 0, error = 0;
                if (!number_pair(text, ':', number, error))
                    return "'" + text + "' is not NUMBER:ERROR";
                if (number < 0 || number > 1023 || error < 1 || error > 4095)
                    return text + ": the call number must be 0..1023 and the error 1..4095";
                return {};
            },
            ""));

    if (int status = command_line::parse(app, argc, argv); status >= 0)
        return status;
    options.program = app.remaining();
    if (!options.program.empty() && options.program.front() == "--")
        options.program.erase(options.program.begin());
    else if (!options.program.empty() && options.program.front().starts_with("-"))
        return command_line::refuse(app, "unknown option " + options.program.front());
    if (options.program.empty())
        return command_line::refuse(app, "no PROGRAM given");
    // Checked above; now taken apart.
    long long first = 0, second = 0;
    if (number_pair(screen, 'x', first, second)) {
        config.screen_width = static_cast<int>(first);
        config.screen_height = static_cast<int>(second);
    }
    if (number_pair(fail_call, ':', first, second)) {
        config.fail_call_number = static_cast<int>(first);
        config.fail_call_error = static_cast<int>(second);
    }
    if (display == "sdl")
        config.display = kernel::KernelConfig::Display::Sdl;
    else if (display == "headless")
        config.display = kernel::KernelConfig::Display::Headless;
    return options;
}

} // namespace spawn
