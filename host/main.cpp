// spawnhost: runs the system's programs on Linux.

#include "HostOptions.h"
#include "KernelAutomation.h"
#include "automation/AutomationServer.h"
#include "display/Display.h"
#include "kernel/Kernel.h"
#include "kernel/RootFs.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Input records handed over by a front end but not yet given to the window
// server (whose own queues hold 4096 per process).
constexpr int kMaxInputInFlight = 4096;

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

// Descriptors 0 to 2 that the host was started without are opened on
// /dev/null: else the host's own files would take those numbers, and the
// first program would get them as its standard descriptors.
void open_missing_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd != fd) // the lowest free number: fd, as those below are open
            _exit(125);
    }
}

} // namespace

int main(int argc, char** argv)
{
    open_missing_standard_descriptors();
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
    if (!options.timeline_path.empty()) {
        config.timeline_fd = open_output(options.timeline_path);
        if (config.timeline_fd < 0)
            return 2;
    }
    if (!program_exists(config, options.program[0]))
        return 2;
    const std::vector<std::string>& arguments = options.program;

    spawn::kernel::Kernel kernel(config);

    // The screen: a window where a display is available, else kept in memory.
    using spawn::display::DisplayKind;
    using KernelDisplay = spawn::kernel::KernelConfig::Display;
    bool chosen = config.display != KernelDisplay::Automatic;
    DisplayKind kind = config.display == KernelDisplay::Sdl ? DisplayKind::Sdl
        : config.display == KernelDisplay::Headless         ? DisplayKind::Headless
        : config.display == KernelDisplay::Vnc              ? DisplayKind::Vnc
                                               : spawn::display::default_display_kind();
    // Input a front end hands over waits in the kernel's mailbox; a flood of
    // it (a VNC viewer can send as fast as the network goes) is dropped past
    // a bound rather than growing the mailbox without end.
    auto in_flight = std::make_shared<std::atomic<int>>(0);
    auto input = [&kernel, in_flight](const spawn::ws::InputEvent& event) {
        if (in_flight->fetch_add(1) >= kMaxInputInFlight) {
            --*in_flight;
            return;
        }
        kernel.post([&kernel, event, in_flight] {
            --*in_flight;
            if (event.kind == spawn::ws::InputEvent::Kind::Quit)
                kernel.quit(0); // the user closed the screen's window
            else
                kernel.window_server().handle_input(event);
        });
    };
    auto display = kind == DisplayKind::Vnc
        ? spawn::display::make_vnc_display(options.vnc, config.screen_width, config.screen_height)
        : spawn::display::make_display(kind, config.screen_width, config.screen_height);
    spawn::display::forget_secret(options.vnc.password);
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
    if (std::string where = display->location(); !where.empty())
        fprintf(stderr, "spawnhost: the screen is served to %s viewers at %s\n",
            std::string(display->name()).c_str(), where.c_str());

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
