// spawnhost: runs the system's programs on Linux.

#include "HostOptions.h"
#include "KernelAutomation.h"
#include "PaintFlashClock.h"
#include "PresentedDisplay.h"
#include "automation/AutomationServer.h"
#include "debugger/GdbStub.h"
#include "display/DisplayChoice.h"
#include "kernel/Kernel.h"
#include "kernel/files/RootFs.h"
#include "kernel/process/ElfCheck.h"
#include "observers/SyscallTrace.h"
#include "observers/Timeline.h"
#include "record/Recorder.h"
#include "record/Replayer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/personality.h>
#include <unistd.h>
#include <vector>

namespace {

// What spawnhost ends with when not the first program's status (the table
// in docs/platform.md, "Exit statuses"): the command line asks for what
// cannot be (a bad option, a program, root, file, display or port that
// cannot be had), or the host itself could not run guests.
constexpr int usage = 2;
constexpr int host_failed = 125;

// Input records handed over by a front end but not yet given to the window
// server (whose own queues hold 4096 per process).
constexpr int max_input_in_flight = 4096;

int open_output(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fprintf(stderr, "spawnhost: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return fd;
}

// Says why the first program cannot be run from the root, before anything
// starts (the command line is what is wrong, status 2): a wrong --root is
// the usual cause, so the message names it.
bool program_exists(const spawn::kernel::KernelConfig& config, const std::string& program)
{
    spawn::kernel::RootFs root(config.root_path);
    if (!root.is_valid()) {
        fprintf(stderr, "spawnhost: the root folder %s does not exist (--root)\n",
            config.root_path.c_str());
        return false;
    }
    auto fd = root.open(program, O_RDONLY | O_CLOEXEC, 0);
    if (!fd) {
        fprintf(stderr, "spawnhost: %s: %s (looked for in the root %s)\n", program.c_str(),
            fd.error().message().c_str(), config.root_path.c_str());
        return false;
    }
    auto loaded_size = spawn::kernel::check_guest_executable(*fd);
    close(*fd);
    if (!loaded_size) {
        fprintf(stderr, "spawnhost: %s: not a guest executable (%s)\n", program.c_str(),
            spawn::kernel::why_not_guest_executable(loaded_size.error()));
        return false;
    }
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
            _exit(host_failed);
    }
}

// Guests need mappings that grow upward from low memory; the first program
// gets that layout from its personality, which a container's seccomp profile
// may refuse. Tried here (and put back) to say so before anything starts.
bool address_layout_allowed()
{
    int current = personality(0xffffffff);
    if (current != -1 && personality(current | ADDR_COMPAT_LAYOUT) != -1) {
        personality(current);
        return true;
    }
    fprintf(stderr,
        "spawnhost: Linux refused the address layout the system's programs need (personality "
        "ADDR_COMPAT_LAYOUT: %s); a container's seccomp profile does this: allow "
        "personality(0x200000), or run the container with --security-opt seccomp=unconfined\n",
        strerror(errno));
    return false;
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
            return usage;
    }
    if (options.traced) {
        options.trace.fd = options.trace_file.empty() ? 2 : open_output(options.trace_file);
        if (options.trace.fd < 0)
            return usage;
    }
    int timeline_fd = -1;
    if (!options.timeline_path.empty()) {
        timeline_fd = open_output(options.timeline_path);
        if (timeline_fd < 0)
            return usage;
    }
    // A replay boots what the recording ran, on a screen of its size.
    std::optional<spawn::record::Recording> recording;
    if (!options.replay_path.empty()) {
        auto read = spawn::record::read_recording_file(options.replay_path);
        if (auto* why = std::get_if<std::string>(&read)) {
            fprintf(
                stderr, "spawnhost: --replay: %s: %s\n", options.replay_path.c_str(), why->c_str());
            return usage;
        }
        recording = std::move(std::get<spawn::record::Recording>(read));
        options.program = recording->program;
        config.environment = recording->environment;
        config.screen_width = recording->screen_width;
        config.screen_height = recording->screen_height;
    }
    // The statuses: docs/platform.md, "Exit statuses".
    if (!program_exists(config, options.program[0]))
        return usage;
    if (!address_layout_allowed())
        return host_failed;
    const std::vector<std::string>& arguments = options.program;

    spawn::kernel::Kernel kernel(config);
    // Those who watch the kernel: the trace, and the timeline, which also
    // watches the window server.
    if (options.trace.fd >= 0)
        kernel.add_observer(
            std::make_unique<spawn::kernel::SyscallTrace>(options.trace, &kernel.host_output()));
    if (timeline_fd >= 0) {
        auto timeline = std::make_unique<spawn::kernel::Timeline>(
            timeline_fd, options.timeline_max_events, options.timeline_path);
        kernel.window_server().set_observer(timeline.get());
        kernel.add_observer(std::move(timeline));
    }

    // Input a front end hands over waits in the kernel's mailbox; a flood of
    // it (a VNC viewer can send as fast as the network goes) is dropped past
    // a bound rather than growing the mailbox without end.
    auto in_flight = std::make_shared<std::atomic<int>>(0);
    // A replay's input is the recording's alone.
    bool replaying = recording.has_value();
    auto input = [&kernel, in_flight, replaying](const spawn::ws::InputEvent& event) {
        if (replaying && event.kind != spawn::ws::InputEvent::Kind::Quit)
            return;
        if (in_flight->fetch_add(1) >= max_input_in_flight) {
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
    // The screen: where --display chose, else a window where a display is
    // available; kept in memory when that window cannot open, said in one
    // line when a display was named.
    constexpr const char* kept_in_memory = "the screen is kept in memory (as --display=headless)";
    spawn::display::DisplayChoice choice = options.display;
    if (!choice.kind) {
        std::string why_not;
        choice.kind = spawn::display::default_display_kind(&why_not);
        if (!why_not.empty())
            fprintf(stderr, "spawnhost: %s; %s\n", why_not.c_str(), kept_in_memory);
    }
    auto display = spawn::display::make_display(choice, config.screen_width, config.screen_height);
    spawn::display::forget_secret(options.display.vnc.password);
    spawn::display::forget_secret(choice.vnc.password);
    if (!display->start(input)) {
        if (options.display.kind) {
            fprintf(stderr, "spawnhost: the %s display cannot start: %s\n",
                std::string(display->name()).c_str(), display->error().c_str());
            return usage;
        }
        fprintf(stderr, "spawnhost: the %s display cannot start: %s; %s\n",
            std::string(display->name()).c_str(), display->error().c_str(), kept_in_memory);
        display = spawn::display::make_display({ spawn::display::DisplayKind::Headless, {} },
            config.screen_width, config.screen_height);
        display->start(input);
    }
    spawn::PresentedDisplay presented(*display);
    kernel.set_display(&presented);
    if (std::string where = display->location(); !where.empty())
        fprintf(stderr, "spawnhost: the screen is served to %s viewers at %s\n",
            std::string(display->name()).c_str(), where.c_str());

    if (config.gdb.port >= 0) {
        auto stub = std::make_unique<spawn::kernel::GdbStub>(kernel.debug_target(), config.gdb);
        if (auto started = stub->start(); !started) {
            fprintf(stderr, "spawnhost: --gdb %d: cannot listen on 127.0.0.1: %s\n",
                config.gdb.port, started.error().message().c_str());
            return usage;
        }
        int port = stub->port();
        kernel.attach_debugger(std::move(stub));
        fprintf(stderr, "spawnhost: a debugger can connect to 127.0.0.1:%d\n", port);
    }

    auto post = [&kernel](std::function<void()> work) { kernel.post(std::move(work)); };
    spawn::PaintFlashClock paint_flash(kernel.window_server(), post);
    if (options.paint_flash_ms > 0)
        paint_flash.set(true, std::chrono::milliseconds(options.paint_flash_ms));
    spawn::kernel::KernelAutomation automation_target(kernel, paint_flash);

    std::unique_ptr<spawn::record::Recorder> recorder;
    if (!options.record_path.empty()) {
        spawn::record::Recording header;
        header.screen_width = config.screen_width;
        header.screen_height = config.screen_height;
        header.program = arguments;
        header.environment = config.environment;
        auto created = spawn::record::Recorder::create(
            options.record_path, header, [&kernel](std::function<void()> done) {
                kernel.post([&kernel, done = std::move(done)] { kernel.when_idle(done); });
            });
        if (auto* why = std::get_if<std::string>(&created)) {
            fprintf(
                stderr, "spawnhost: --record: %s: %s\n", options.record_path.c_str(), why->c_str());
            return usage;
        }
        recorder = std::move(std::get<std::unique_ptr<spawn::record::Recorder>>(created));
        kernel.window_server().set_input_observer(
            [&recorder](const spawn::ws::InputEvent& event) { recorder->input(event); });
        automation_target.set_recorder(recorder.get());
    }
    std::unique_ptr<spawn::record::Replayer> replayer;
    if (recording) {
        replayer = std::make_unique<spawn::record::Replayer>(
            std::move(*recording), automation_target, post, options.replay_path);
        replayer->start();
    }

    spawn::automation::AutomationServer automation(automation_target, post);
    if (!options.automation_socket.empty()) {
        if (auto started = automation.start(options.automation_socket); !started) {
            fprintf(stderr, "spawnhost: automation socket %s: %s\n",
                options.automation_socket.c_str(), started.error().message().c_str());
            return usage;
        }
    }

    // Those who follow the screen as it changes (an automation client's
    // wait-idle, screenshots and screen-presented events, a recording's
    // marks, the timeline's presentations, paint flashes) get every frame
    // composed as it comes; with none of them, a headless screen is left
    // uncomposed.
    presented.set_followed(!options.automation_socket.empty() || recorder || replayer
        || timeline_fd >= 0 || options.paint_flash_ms > 0);
    automation_target.publish_events(&automation.events());
    presented.on_presented([&automation_target](std::span<const spawn::ws::Rect> damage) {
        automation_target.screen_presented(damage);
    });

    int status = kernel.run(arguments[0], arguments);
    presented.on_presented(nullptr);
    automation_target.publish_events(nullptr);
    automation.stop();
    display->stop();
    if (recorder && !recorder->error().empty())
        fprintf(stderr, "spawnhost: --record: %s: the recording stopped after %zu steps: %s\n",
            options.record_path.c_str(), recorder->steps(), recorder->error().c_str());
    if (replayer) {
        fprintf(stderr, "spawnhost: replay: %s\n", replayer->report().c_str());
        if (!replayer->finished())
            return spawn::record::Replayer::differed;
    }
    return status < 0 ? host_failed : status;
}
