#pragma once

#include "display/DisplayChoice.h"
#include "kernel/Kernel.h"
#include "observers/SyscallTrace.h"
#include "observers/Timeline.h"

#include <string>
#include <variant>
#include <vector>

namespace spawn {

// spawnhost's command line, checked.
struct HostOptions {
    kernel::KernelConfig config; // files not opened yet: see the paths below
    std::string console_path; // empty: standard error
    std::string trace_file; // empty: the trace goes to standard error
    bool traced = false; // some --trace option was given: the trace file is to be opened
    kernel::TraceSettings trace; // its fd set once the file is open
    std::string timeline_path; // empty: no timeline
    std::size_t timeline_max_events = kernel::Timeline::default_max_events;
    std::vector<std::string> program; // PROGRAM [ARG...]
    display::DisplayChoice display; // for VNC with the password read in
    std::string automation_socket; // empty: no automation channel
    std::string record_path; // --record FILE; empty: not recording
    std::string replay_path; // --replay FILE; the program comes from the file
    int paint_flash_ms = 0; // --paint-flash[=MS]; 0: off
};

// The environment variable a VNC password may come in instead of a file;
// spawnhost removes it from its own environment once read.
inline constexpr const char* vnc_password_variable = "SPAWN_VNC_PASSWORD";
// The trap mode when --trap is not given (CI runs every test under each).
inline constexpr const char* trap_variable = "SPAWN_TRAP";

// The options, or the status to exit with at once (0 after --help or
// --version, 2 after a bad command line; the message has been printed).
// Every status spawnhost ends with is in docs/platform.md, "Exit statuses".
std::variant<HostOptions, int> parse_host_options(int argc, char** argv);

} // namespace spawn
