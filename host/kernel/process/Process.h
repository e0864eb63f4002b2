#pragma once

// One guest process as the host kernel keeps it.

#include "GuestMemory.h"
#include "ProcessPhase.h"
#include "ProcessSteps.h"
#include "RegionTable.h"
#include "Signals.h"
#include "Waits.h"
#include "kernel/calls/CallAnswer.h"
#include "kernel/files/OpenFile.h"
#include "kernel/trap/CallChannel.h"
#include "kernel/trap/Placement.h"
#include "kernel/trap/Registers.h"
#include "kernel/trap/Reissue.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace spawn::kernel {

struct StoreMapping {
    GuestAddress address = 0;
    uint32_t size = 0;
};

class Process {
public:
    using Phase = ProcessPhase;

    GuestPid pid = 0;
    GuestPid parent = 0; // 0: none (the first program, or an orphan)
    pid_t linux_pid = 0;
    Phase phase() const { return m_phase; }
    // The one way the phase changes (ProcessPhase.h checks the move).
    void enter(Phase next);
    // And the smaller states beside it (ProcessSteps.h), checked alike.
    TrapStep trap_step() const { return m_trap_step; }
    ExecStep exec_step() const { return m_exec_step; }
    ForkStep fork_step() const { return m_fork_step; }
    void enter(TrapStep next);
    void enter(ExecStep next);
    void enter(ForkStep next);
    // Making a Linux call the host set up (one of the re-issue steps).
    bool reissuing() const
    {
        return m_trap_step != TrapStep::None && m_trap_step != TrapStep::SeccompEntry;
    }
    // Held at a seccomp stop: Linux would run the call unless told to skip
    // it (orig_eax -1), whatever the answer.
    bool at_seccomp_stop() const { return m_trap_step == TrapStep::SeccompEntry; }

    // What the phase says, as the rest of the kernel asks it.
    bool is_waiting() const
    {
        return m_phase == Phase::WaitingTrapped || m_phase == Phase::WaitingForwarded;
    }
    // Its call came through the channel: answered there, while it runs.
    bool is_forwarding() const
    {
        return m_phase == Phase::ForwardedCall || m_phase == Phase::WaitingForwarded;
    }
    // Stopped at the entry of the call being served: leaving it under
    // PTRACE_SYSCALL first reports that call's (skipped) exit.
    bool at_call_entry() const
    {
        return m_phase == Phase::TrappedCall || m_phase == Phase::WaitingTrapped;
    }
    // Running its own code or in a call being served right now (not
    // starting, re-issuing, waiting or ended).
    bool runs() const
    {
        return m_phase == Phase::Running || m_phase == Phase::TrappedCall
            || m_phase == Phase::ForwardedCall || m_phase == Phase::BetweenSteps;
    }

    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    GuestAddress argv_address = 0;
    GuestAddress envp_address = 0;
    GuestAddress vdso_start = 0, vdso_end = 0;
    // The host area (HostArea.h), reserved at the program's first call; 0
    // until then. A fork child inherits its own copy at the same address.
    GuestAddress host_area = 0;
    // The call stub (CallStub.h) is placed, and how many of the program's
    // call sites now call it.
    bool call_stub = false;
    bool call_stub_tried = false; // placed, or found no room: never again
    bool call_stub_clock = false; // it has the time entry
    uint32_t patched_sites = 0;
    // The last traps found not to be rewritable sites (where each trap ends).
    std::array<GuestAddress, 16> not_call_sites {};
    uint32_t not_call_sites_next = 0;
    // The call channel (CallChannel.h), mapped in the host and in this guest
    // alone; null until its first call that could be forwarded, and in a
    // fork child until its own.
    std::unique_ptr<CallChannel> channel;
    bool channel_tried = false; // made, or could not be: never again in this program
    uint32_t forwardable_traps = 0; // calls that trapped for want of a channel
    // A fork child whose parent forked from a handler that interrupted the
    // stub: the answer its parent's stub had in hand (CallChannel::answer_in_hand).
    std::optional<int32_t> inherited_answer;
    // Where it runs, and whether its channel is being mapped.
    Placement placement;
    uint32_t image_size = 0; // the program's loaded segments, in the memory budget

    FileTable files;
    RegionTable regions; // the mappings the host made in it
    uint32_t sigchld_handler = 0; // 0 default, 1 ignore, else a handler
    std::map<int, StoreMapping> store_mappings; // backing store id -> where it is mapped
    std::vector<int> stale_stores; // stores the server let go of, still mapped

    // The call being served: its registers at entry, used to answer it and as
    // the base for re-issuing.
    Registers entry_registers;
    PendingReissue reissue; // Reissue's (trap/Reissue.h)
    GuestPid forked_child = 0; // named by the fork event, before fork returns (ForkStep::Forked)
    HeldSignals held_signals; // Signals' (process/Signals.h): raised once its call is answered
    // The host sent it a signal that Linux may still hold pending: it may
    // have trapped into a call before taking it (Signals::pending_for_wait).
    bool signal_in_flight = false;
    PendingExec exec; // the exec in progress (ExecStep)

    std::optional<Wait> wait; // the call it waits in, while waiting

    int exit_status = -1; // status given to exit(), if the process called it
    int fatal_signal = 0; // a fault the host ended it for
    int wait_status = 0; // Linux-style status word for the parent's waitpid

    GuestMemory memory() const { return GuestMemory(linux_pid); }
    bool is_alive() const { return m_phase != Phase::Zombie; }
    const char* state_name() const;
    template<typename W> W* waiting_in() { return wait ? std::get_if<W>(&*wait) : nullptr; }
    template<typename W> bool waits_in() const { return wait && std::holds_alternative<W>(*wait); }

private:
    Phase m_phase = Phase::Starting;
    TrapStep m_trap_step = TrapStep::None;
    ExecStep m_exec_step = ExecStep::None;
    ForkStep m_fork_step = ForkStep::None;
};

} // namespace spawn::kernel
