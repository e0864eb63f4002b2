#pragma once

// What the kernel tells those who watch it (the trace and the timeline,
// host/observers/), and nothing more: they see, they never act. The kernel
// calls these hooks and knows no observer of its own; main makes them and
// hands them over. All on the kernel thread. With none attached, each hook
// costs the kernel one test of an empty list.

#include <cstddef>
#include <string_view>

namespace spawn::kernel {

class CallAnswer;
class Process;
using GuestPid = int;

class Observer {
public:
    virtual ~Observer() = default;
    // A guest's call at its trap, before its handler runs: what it points
    // to is read now.
    virtual void call_entered(const Process&) = 0;
    // Each answer to it: a wait or a re-issue leaves the call going on; a
    // value, a resume or the end completes it. A value the host was asked
    // to inject (--fail-call, --fail-open) is marked so in the answer.
    virtual void call_settled(const Process&, const CallAnswer&) = 0;
    // A signal the host lets through to the guest (or that ends it), or
    // holds back (`held`) while a re-issued call is under way.
    virtual void signal_delivered(const Process&, int signal, bool held) = 0;
    virtual void process_started(GuestPid, GuestPid parent, std::string_view program) = 0;
    virtual void program_changed(GuestPid, std::string_view program) = 0;
    virtual void process_ended(GuestPid, int wait_status) = 0;
    // Around the display's present at the end of a turn.
    virtual void presentation_started() { }
    virtual void presentation_finished(std::size_t /*rects*/) { }
    // The run is over: tables are written, files completed. Once, before
    // the host's output is drained.
    virtual void finish() { }
};

} // namespace spawn::kernel
