#pragma once

// spawnctl's commands built on pushed events: wait-for (a window with a
// title, a process's end) and events (print them as they come).

#include "ClientRequest.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace spawn::automation {

// wait-for window TITLE [--timeout MS] | wait-for exit PID [--timeout MS].
// Subscribes first, then looks at what is there already, then follows the
// events, so nothing that happens in between is missed. Prints the window
// (or the process's status) on `out`; returns the exit status: 0 found, 1
// not within the time (or the host refused or went away), 2 a bad command line.
int wait_for(Connection& connection, const std::vector<std::string>& args, bool as_json,
    std::ostream& out, std::ostream& err);

// events [--count N] [--timeout MS] [--window W]... [NAME...]: one JSON line
// per event; with --window (an id or a title), only events about those windows.
int print_events(Connection& connection, const std::vector<std::string>& args, std::ostream& out,
    std::ostream& err);

} // namespace spawn::automation
