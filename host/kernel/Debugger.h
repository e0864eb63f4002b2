#pragma once

// A debugger on a guest, as the kernel sees it, and what the kernel lets a
// debugger do. The two meet only here: the kernel calls a Debugger's hooks
// in its stop handling and knows no debugger of its own; the debugger
// (host/debugger/GdbStub.h) acts on guests only through a DebugTarget.
// Both sides run on the kernel thread, except DebugTarget::post.

#include "winserver/Image.h"
#include "winserver/WindowServer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace spawn::kernel {

class Process;
using GuestPid = int;

struct GdbSettings {
    int port = -1; // -1: no stub; 0: a free port
    GuestPid pid = 0; // the target; 0: the first program
    bool wait_at_start = false; // hold the target at its first instruction
};

class Debugger {
public:
    virtual ~Debugger() = default;
    // Where the kernel would resume a process: true when the debugger keeps
    // it stopped instead.
    virtual bool holds_resume(Process&, int signal) = 0;
    // A signal stop: true when the debugger took it (a breakpoint, a step,
    // or a signal its client is told of); the kernel then leaves it alone.
    virtual bool claims_signal_stop(Process&, int signal) = 0;
    virtual void process_forked(Process& parent, Process& child) = 0;
    virtual void process_exec(Process&) = 0;
    virtual void process_exited(Process&) = 0;
};

class DebugTarget {
public:
    virtual GuestPid first_pid() const = 0;
    virtual Process* process(GuestPid) = 0;
    // Every guest process the kernel knows, ended ones not yet reaped too.
    virtual std::vector<GuestPid> pids() const = 0;
    // What the window server shows, for the client's monitor commands.
    virtual std::vector<ws::WindowInfo> windows() = 0;
    virtual std::optional<ws::Image> capture_screen() = 0;
    // Lets a held process go on, as the kernel would have.
    virtual void resume(Process&, int signal) = 0;
    // Has the kernel act on a signal stop the debugger claimed and passes on.
    virtual void handle_signal_stop(Process&, int signal) = 0;
    virtual void raise_held_signals(Process&) = 0;
    virtual void end_process(Process&, int signal, const std::string& why) = 0;
    // Any thread: run `work` on the kernel thread soon.
    virtual void post(std::function<void()> work) = 0;

protected:
    ~DebugTarget() = default;
};

} // namespace spawn::kernel
