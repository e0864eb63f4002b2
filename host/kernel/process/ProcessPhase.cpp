/*
 * Turns a guest process's phase and its trap, exec and fork steps into words, and carries out the
 * changes between them. The enter overloads pick the field by the argument's type and hand it to
 * one shared template, which in a checking build tests the move against that type's is_legal_move
 * table before storing it. The names serve the message printed when a move is refused; state_name
 * gives a coarser view for listings.
 */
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
    // Reached only by a value outside the enumerators; with no default label, a compiler can warn
    // when a new phase lacks a name.
    return "?";
}

const char* step_name(TrapStep step)
{
    switch (step) {
    case TrapStep::None:
        return "no trap stop";
    case TrapStep::SeccompEntry:
        return "a seccomp stop";
    case TrapStep::ReissueSkippedExit:
        return "a re-issue's skipped exit";
    case TrapStep::ReissueEntry:
        return "a re-issue's entry";
    case TrapStep::ReissueExit:
        return "a re-issue's exit";
    }
    return "?";
}

const char* step_name(ExecStep step)
{
    switch (step) {
    case ExecStep::None:
        return "no program loading";
    case ExecStep::Loading:
        return "a program loading";
    case ExecStep::Loaded:
        return "an exec's program loaded";
    }
    return "?";
}

const char* step_name(ForkStep step)
{
    switch (step) {
    case ForkStep::None:
        return "no fork";
    case ForkStep::Forking:
        return "a fork whose child is not known";
    case ForkStep::Forked:
        return "a fork whose child is known";
    }
    return "?";
}

namespace {

// One move of one of a process's states, checked in the checking build.
template<typename State, typename Name>
void move(int pid, State& state, State next, [[maybe_unused]] Name name)
{
#ifdef SPAWN_CHECKING
    // Tested before the store, so the message can name both ends: Zombie to Running stops here.
    // Staying put is not always legal either: ForkStep has no None to None move, so handle_exit
    // looks at the step first.
    if (!is_legal_move(state, next)) {
        fprintf(
            stderr, "spawnhost: process %d moved from %s to %s\n", pid, name(state), name(next));
        abort();
    }
#else
    (void)pid;
#endif
    state = next;
}

} // namespace

void Process::enter(Phase next)
{
    move(pid, m_phase, next, [](ProcessPhase phase) { return phase_name(phase); });
}

void Process::enter(TrapStep next)
{
    // The lambda selects the TrapStep overload; the bare name step_name is overloaded and could
    // not be deduced as a template argument.
    move(pid, m_trap_step, next, [](TrapStep step) { return step_name(step); });
}

void Process::enter(ExecStep next)
{
    move(pid, m_exec_step, next, [](ExecStep step) { return step_name(step); });
}

void Process::enter(ForkStep next)
{
    move(pid, m_fork_step, next, [](ForkStep step) { return step_name(step); });
}

// A wait that is neither a SelectWait nor an OutputWait is listed as waitpid, so a further kind
// needs its own branch.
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
        // Phases such as TrappedCall and Reissuing are folded into running here; phase_name tells
        // them apart.
        return "running";
    }
}

} // namespace spawn::kernel
