#pragma once

// The one state a guest process is in, and the moves between states that
// the kernel makes. Every change goes through Process::enter, which checks
// it against the table below (in the checking build, an illegal move
// aborts there, at the move, instead of showing up later as a guest that
// hangs or a call answered twice).

#include <cstdint>

namespace spawn::kernel {

enum class ProcessPhase : uint8_t {
    Starting, // forked or started by the host, waiting for its first stop
    Running, // between calls
    TrappedCall, // stopped at the entry of a call being served
    ForwardedCall, // a call taken from its channel being served; the guest runs
    Reissuing, // making a Linux call the host set up for it (see ReissueStep)
    BetweenSteps, // stopped after a re-issued call; its own call not yet answered
    WaitingTrapped, // stopped in a trapped call that completes later
    WaitingForwarded, // in the stub, its forwarded call to complete later
    Zombie, // ended, not yet reaped by its parent
};
inline constexpr int process_phase_count = int(ProcessPhase::Zombie) + 1;

// Whether the kernel ever moves a process from `from` to `to`.
constexpr bool is_legal_move(ProcessPhase from, ProcessPhase to)
{
    using enum ProcessPhase;
    if (to == Zombie)
        return from != Zombie; // any living process can end
    switch (from) {
    case Starting:
        // The first program's exec, a fork child's start (its channel
        // first, when its parent forked from a handler inside the stub).
        return to == Running || to == Reissuing;
    case Running:
        // A trap, a posted call, or an answer given at a signal stop.
        return to == TrappedCall || to == ForwardedCall || to == Running;
    case TrappedCall:
    case BetweenSteps:
        return to == Running || to == Reissuing || to == WaitingTrapped;
    case ForwardedCall:
        return to == Running || to == WaitingForwarded;
    case Reissuing:
        return to == BetweenSteps;
    case WaitingTrapped:
        // Answered, or served afresh (output with room again).
        return to == Running || to == TrappedCall;
    case WaitingForwarded:
        return to == Running || to == ForwardedCall;
    case Zombie:
        return false;
    }
    return false;
}

const char* phase_name(ProcessPhase);

} // namespace spawn::kernel
