// spawnhost: runs the system's programs on Linux.

#include "AutomationServer.h"
#include "Display.h"
#include "KernelAutomation.h"
#include "kernel/Kernel.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void print_usage()
{
    fprintf(stderr,
        "usage: spawnhost [options] PROGRAM [ARG...]\n"
        "Runs the guest program PROGRAM (a path inside the root, e.g. /bin/Spawnbar).\n"
        "  --root DIR           the guest's \"/\" (default: the root folder next to spawnhost)\n"
        "  --console FILE       write the debug console to FILE (default: stderr)\n"
        "  --trace[=FILE]       print every system call as it is served (default: stderr)\n"
        "  --display=sdl|headless  show the screen in a window, or keep it in memory\n"
        "                       (default: a window where a display is available)\n"
        "  --screen WxH         the screen's size (default 1024x768)\n"
        "  --automation SOCKET  listen for automation commands on this Unix socket\n"
        "  --env NAME=VALUE     add to the first program's environment (repeatable)\n"
        "  --max-processes N    limit on guest processes (default 64)\n"
        "  --no-pin             let the host and its guests run on any processor\n"
        "                       (by default they share one: a served call is cheaper)\n"
        "  --end-with-first     end every guest when the first program ends\n"
        "  --fail-call N:E      answer every call N with error E (for tests)\n"
        "The host's exit status is the first program's.\n");
}

std::string default_root()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "root";
    return (self.parent_path() / "root").string();
}

int open_output(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fprintf(stderr, "spawnhost: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    spawn::kernel::KernelConfig config;
    config.root_path = default_root();
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (auto equals = option.find('='); equals != std::string::npos)
                return option.substr(equals + 1);
            if (i + 1 >= argc) {
                fprintf(stderr, "spawnhost: %s needs a value\n", option.c_str());
                exit(2);
            }
            return argv[++i];
        };
        std::string name = option.substr(0, option.find('='));
        if (name == "--root") {
            config.root_path = value();
        } else if (name == "--console") {
            config.console_fd = open_output(value());
            if (config.console_fd < 0)
                return 2;
        } else if (name == "--trace") {
            config.trace_fd = option.find('=') == std::string::npos ? 2 : open_output(value());
            if (config.trace_fd < 0)
                return 2;
        } else if (name == "--display") {
            std::string display = value();
            if (display == "sdl") {
                config.display = spawn::kernel::KernelConfig::Display::Sdl;
            } else if (display == "headless") {
                config.display = spawn::kernel::KernelConfig::Display::Headless;
            } else {
                fprintf(stderr, "spawnhost: --display takes sdl or headless\n");
                return 2;
            }
        } else if (name == "--screen") {
            std::string size = value();
            if (sscanf(size.c_str(), "%dx%d", &config.screen_width, &config.screen_height) != 2
                || config.screen_width < 64 || config.screen_height < 64
                || config.screen_width > 8192 || config.screen_height > 8192) {
                fprintf(stderr, "spawnhost: --screen takes WIDTHxHEIGHT (64 to 8192 each)\n");
                return 2;
            }
        } else if (name == "--automation") {
            config.automation_socket = value();
        } else if (name == "--env") {
            config.environment.push_back(value());
        } else if (name == "--max-processes") {
            config.max_processes = std::max(1, atoi(value().c_str()));
        } else if (name == "--end-with-first") {
            config.end_with_first = true;
        } else if (name == "--no-pin") {
            config.pin_to_one_cpu = false;
        } else if (name == "--fail-call") {
            std::string spec = value();
            if (sscanf(spec.c_str(), "%d:%d", &config.fail_call_number, &config.fail_call_error)
                != 2) {
                fprintf(stderr, "spawnhost: --fail-call takes NUMBER:ERROR\n");
                return 2;
            }
        } else if (name == "--help" || name == "-h") {
            print_usage();
            return 0;
        } else if (name == "--") {
            ++i;
            break;
        } else {
            fprintf(stderr, "spawnhost: unknown option %s\n", option.c_str());
            print_usage();
            return 2;
        }
    }
    if (i >= argc) {
        print_usage();
        return 2;
    }
    std::vector<std::string> arguments(argv + i, argv + argc);

    spawn::kernel::Kernel kernel(config);

    // The screen: a window where a display is available, else kept in memory.
    using spawn::display::DisplayKind;
    bool chosen = config.display != spawn::kernel::KernelConfig::Display::Automatic;
    DisplayKind kind = config.display == spawn::kernel::KernelConfig::Display::Sdl
        ? DisplayKind::Sdl
        : config.display == spawn::kernel::KernelConfig::Display::Headless
        ? DisplayKind::Headless
        : spawn::display::default_display_kind();
    auto input = [&kernel](const spawn::ws::InputEvent& event) {
        kernel.post([&kernel, event] {
            if (event.kind == spawn::ws::InputEvent::Kind::Quit)
                kernel.quit(0); // the user closed the screen's window
            else
                kernel.window_server().handle_input(event);
        });
    };
    auto display = spawn::display::make_display(kind, config.screen_width, config.screen_height);
    if (!display->start(input)) {
        if (chosen) {
            fprintf(stderr, "spawnhost: the %s display cannot start\n",
                std::string(display->name()).c_str());
            return 2;
        }
        display = spawn::display::make_display(
            DisplayKind::Headless, config.screen_width, config.screen_height);
        display->start(input);
    }
    kernel.set_display(display.get());

    spawn::kernel::KernelAutomation automation_target(kernel);
    spawn::automation::AutomationServer automation(
        automation_target, [&kernel](std::function<void()> work) { kernel.post(std::move(work)); });
    if (!config.automation_socket.empty()) {
        std::string error;
        if (!automation.start(config.automation_socket, &error)) {
            fprintf(stderr, "spawnhost: automation socket %s: %s\n",
                config.automation_socket.c_str(), error.c_str());
            return 2;
        }
    }

    int status = kernel.run(arguments[0], arguments);
    automation.stop();
    display->stop();
    return status < 0 ? 125 : status;
}
