// spawnhost: runs the system's programs on Linux.

#include "AutomationServer.h"
#include "Display.h"
#include "HostOptions.h"
#include "KernelAutomation.h"
#include "kernel/Kernel.h"
#include "kernel/RootFs.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int open_output(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fprintf(stderr, "spawnhost: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return fd;
}

// Says why the first program cannot be run from the root, before anything
// starts: a wrong --root is the usual cause, so the message names it.
bool program_exists(const spawn::kernel::KernelConfig& config, const std::string& program)
{
    spawn::kernel::RootFs root(config.root_path);
    if (!root.is_valid())
        return true; // the kernel says what is wrong with the root itself
    int fd = root.open(program, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "spawnhost: %s: %s (looked for in the root %s)\n", program.c_str(),
            strerror(-fd), config.root_path.c_str());
        return false;
    }
    close(fd);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    auto parsed = spawn::parse_host_options(argc, argv);
    if (auto* status = std::get_if<int>(&parsed))
        return *status;
    auto& options = std::get<spawn::HostOptions>(parsed);
    auto& config = options.config;
    if (!options.console_path.empty()) {
        config.console_fd = open_output(options.console_path);
        if (config.console_fd < 0)
            return 2;
    }
    if (!options.trace_path.empty()) {
        config.trace_fd = options.trace_path == "-" ? 2 : open_output(options.trace_path);
        if (config.trace_fd < 0)
            return 2;
    }
    if (!program_exists(config, options.program[0]))
        return 2;
    const std::vector<std::string>& arguments = options.program;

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
            fprintf(stderr, "spawnhost: the %s display cannot start: %s\n",
                std::string(display->name()).c_str(), display->error().c_str());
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

    automation_target.publish_events(&automation.events());

    int status = kernel.run(arguments[0], arguments);
    automation_target.publish_events(nullptr);
    automation.stop();
    display->stop();
    return status < 0 ? 125 : status;
}
