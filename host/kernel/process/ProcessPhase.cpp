#include "Process.h"

#include <cstdio>
#include <cstdlib>

namespace spawn::kernel {

const char* phase_name(ProcessPhase phase)
{
    switch (phase) {
    case ProcessPhase::Starting:
        return "starting";
    case ProcessPhase::Running:
        return "running";
    case ProcessPhase::TrappedCall:
        return "in a trapped call";
    case ProcessPhase::ForwardedCall:
        return "in a forwarded call";
    case ProcessPhase::Reissuing:
        return "re-issuing";
    case ProcessPhase::BetweenSteps:
        return "between re-issued steps";
    case ProcessPhase::WaitingTrapped:
        return "waiting in a trapped call";
    case ProcessPhase::WaitingForwarded:
        return "waiting in a forwarded call";
    case ProcessPhase::Zombie:
        return "zombie";
    }
    return "?";
}

void Process::enter(Phase next)
{
#ifdef SPAWN_CHECKING
    if (!is_legal_move(m_phase, next)) {
        fprintf(stderr, "spawnhost: process %d moved from %s to %s\n", pid, phase_name(m_phase),
            phase_name(next));
        abort();
    }
#endif
    m_phase = next;
}

const char* Process::state_name() const
{
    // As the automation channel lists processes.
    if (is_waiting())
        return waits_in<SelectWait>() ? "waiting (select)"
            : waits_in<OutputWait>()  ? "waiting (output)"
                                      : "waiting (waitpid)";
    switch (m_phase) {
    case Phase::Starting:
        return "starting";
    case Phase::Zombie:
        return "zombie";
    default:
        return "running";
    }
}

} // namespace spawn::kernel
