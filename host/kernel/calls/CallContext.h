#pragma once

// What a call's handler, and a device's operation, may reach: the calling
// process, the host's services, queries on the process table and the few
// mechanism services a handler needs. Handlers are free functions of this
// alone (Calls.h); the kernel passes its own context, a unit test a small
// fake. Nothing here resumes the guest or touches its registers: handlers
// answer (CallAnswer.h) and the kernel acts on the answer.

#include "CallAnswer.h"
#include "kernel/process/GuestMemory.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace spawn::ws {
class WindowServer;
}

namespace spawn::kernel {

class Console;
class Output;
class Process;
class RootFs;
using GuestPid = int;

class CallContext {
public:
    CallContext(Process& caller, RootFs& root_fs, spawn::ws::WindowServer& server,
        Console& debug_console, Output& output_threads)
        : process(caller)
        , root(root_fs)
        , window_server(server)
        , console(debug_console)
        , output(output_threads)
    {
    }
    virtual ~CallContext() = default;
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    Process& process; // the caller
    RootFs& root; // the guest's "/"
    spawn::ws::WindowServer& window_server;
    Console& console; // the debug console
    Output& output; // what pipes, terminals and sockets are written through

    // The process table.
    virtual bool below_process_limit() const = 0;
    // Whether the caller has a child `target` (any child when target <= 0).
    virtual bool has_child(GuestPid target) const = 0;
    // A child of the caller that ended and is not reaped (target as above),
    // or null.
    virtual Process* ended_child(GuestPid target) = 0;
    // Forgets an ended child for good: its parent has taken its status.
    virtual void reap(GuestPid child) = 0;
    // Any process by its pid, an ended one too, or null.
    virtual Process* find_process(GuestPid pid) = 0;

    // Signals `target` (the caller or another process, alive) with `signal`
    // as its phase allows: at once while it runs its own code or is
    // stopped in a call the host serves, or held while it starts or makes a
    // call the host set up for it. A call it waits in ends first,
    // interrupted (4). SIGKILL is never held.
    virtual void signal_process(Process& target, int signal) = 0;

    // What a device calls, on the kernel thread, whenever something a
    // waiting guest could see has changed (bytes in a pipe, an end closed):
    // the kernel looks again at the selects and writes waiting, once per
    // burst of changes, after the call being served. It outlives this
    // context, and may be called during the kernel's own end.
    virtual std::function<void()> change_notice() = 0;

    // Opening host files: the descriptor budget and the test hook that
    // fails opens of one path (0: the open may go ahead, else the
    // system's error).
    virtual bool below_descriptor_budget() const = 0;
    virtual int refused_open(std::string_view normalized_path) const = 0;

    // The path by which Linux reaches a host descriptor from inside the
    // guest: /proc/<host pid>/fd/<fd>.
    virtual std::string host_descriptor_path(int host_fd) const = 0;
    // Writes what a re-issued call reads into the caller's host area;
    // returns its address (0: it does not fit, or no area yet).
    virtual GuestAddress write_host_area(std::span<const std::byte> data) = 0;
    // Maps a host descriptor into the caller: the guest opens it through
    // /proc, maps it and closes it again; `done` gets the address or the
    // system's error, negated. `address`: where, with MAP_FIXED_NOREPLACE
    // in `flags` (else 0).
    virtual CallAnswer map_host_fd(int host_fd, uint32_t size, uint32_t prot, uint32_t flags,
        uint32_t offset, GuestAddress address, ReissueDone done)
        = 0;
};

} // namespace spawn::kernel
