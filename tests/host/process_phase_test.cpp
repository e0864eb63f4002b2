// The moves between a process's phases: every path the kernel takes a
// process along is legal, and the moves that would be faults (a call
// answered twice, a re-issue whose Linux result is skipped, an ended
// process brought back) are not.

#include "kernel/process/Process.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

using spawn::kernel::ExecStep;
using spawn::kernel::ForkStep;
using spawn::kernel::is_legal_move;
using spawn::kernel::phase_name;
using spawn::kernel::Process;
using spawn::kernel::process_phase_count;
using spawn::kernel::ProcessPhase;
using spawn::kernel::TrapStep;
using enum ProcessPhase;

namespace {

// Plain tables of phases and steps are walked here against is_legal_move, which is asked about one
// move at a time and keeps no memory of earlier ones. The phase tests cover whole paths from
// Starting, single forbidden moves, and the end from each phase. The step tests share check_steps,
// which judges a whole sequence for trap, exec and fork steps alike. Just the death test, built
// under SPAWN_CHECKING, uses a real Process, to see that enter() enforces the same rules.
struct Path {
    const char* what;
    std::vector<ProcessPhase> phases; // from Starting
};

TEST(ProcessPhase, EveryPathTheKernelTakesIsLegal)
{
    // Each path leaves out Starting, so its first entry is itself a move to check: the fork child
    // goes Starting to Reissuing, and the guest that dies early goes Starting to Zombie. A
    // re-issue that does not end the process passes through BetweenSteps before Running. A write
    // served afresh goes back to the call phase it waited from, trapped or forwarded.
    const Path paths[] = {
        { "a trapped call answered", { Running, TrappedCall, Running } },
        { "a call that maps: open, mmap2, close, then answered",
            { Running, TrappedCall, Reissuing, BetweenSteps, Reissuing, BetweenSteps, Reissuing,
                BetweenSteps, Running } },
        { "a select that waits, then is answered",
            { Running, TrappedCall, WaitingTrapped, Running } },
        { "a write with no room, served afresh",
            { Running, TrappedCall, WaitingTrapped, TrappedCall, Running } },
        { "a forwarded call answered on the channel", { Running, ForwardedCall, Running } },
        { "a forwarded write with no room, served afresh",
            { Running, ForwardedCall, WaitingForwarded, ForwardedCall, Running } },
        { "a fork child holding its parent's answer", { Reissuing, BetweenSteps, Running } },
        { "the first program, ending in a call", { Running, TrappedCall, Zombie } },
        { "a re-issue that ends the process", { Running, TrappedCall, Reissuing, Zombie } },
        { "a guest that dies before its first stop", { Zombie } },
        { "an exec, the new program resumed",
            { Running, TrappedCall, Reissuing, BetweenSteps, Running } },
    };
    for (const Path& path : paths) {
        ProcessPhase at = Starting;
        for (ProcessPhase next : path.phases) {
            // The walk goes on after a failure and moves to the next phase regardless, so one run
            // reports each illegal pair in a path.
            EXPECT_TRUE(is_legal_move(at, next))
                << path.what << ": " << phase_name(at) << " -> " << phase_name(next);
            at = next;
        }
    }
}

TEST(ProcessPhase, MovesThatWouldBeFaultsAreIllegal)
{
    // A pair is enough here, since the starting phase is given outright and need not be reached
    // from Starting.
    struct Move {
        const char* fault;
        ProcessPhase from, to;
    } moves[] = {
        { "a call answered while its Linux call runs", Reissuing, Running },
        { "a re-issued call's result taken as a wait", Reissuing, WaitingTrapped },
        { "a second call served before the first is answered", TrappedCall, ForwardedCall },
        { "a forwarded call re-issued (it cannot touch registers)", ForwardedCall, Reissuing },
        { "a forwarded wait answered as a trapped call", WaitingForwarded, TrappedCall },
        { "a trapped wait answered on the channel", WaitingTrapped, ForwardedCall },
        { "a waiting process waiting again", WaitingTrapped, WaitingTrapped },
        { "a call served before the process started", Starting, TrappedCall },
        { "a running process waits without a call", Running, WaitingTrapped },
        { "an ended process running again", Zombie, Running },
        { "an ended process ending again", Zombie, Zombie },
    };
    for (const Move& move : moves)
        EXPECT_FALSE(is_legal_move(move.from, move.to)) << move.fault;
}

TEST(ProcessPhase, EveryLivingPhaseCanEnd)
{
    // The casts rely on the phases being numbered from 0 without gaps, with process_phase_count
    // one past the last. One comparison covers both answers: Running to Zombie must be legal,
    // Zombie to Zombie must not.
    for (int phase = 0; phase < process_phase_count; ++phase)
        EXPECT_EQ(is_legal_move(ProcessPhase(phase), Zombie), ProcessPhase(phase) != Zombie)
            << phase_name(ProcessPhase(phase));
}

// The smaller states beside the phase (ProcessSteps.h): the paths the
// kernel takes them along, and the moves that would be faults.
template<typename Step> struct StepCase {
    const char* what;
    std::vector<Step> steps; // from the first, which is None
    // The verdict is on the whole sequence, so one illegal move makes it false.
    bool legal;
};

// Callers must name Step themselves, because it cannot be deduced from nested braces.
template<typename Step> void check_steps(std::initializer_list<StepCase<Step>> cases)
{
    for (const StepCase<Step>& c : cases) {
        bool legal = true;
        // Needs a sequence that is not empty. One with a single step makes no move and counts as
        // legal.
        Step at = c.steps.front();
        for (size_t i = 1; i < c.steps.size(); ++i) {
            // Once false it stays false, and the failure message does not say which move broke the
            // sequence. In each illegal case below, the earlier moves also occur in a legal case
            // of the same table, so the last move is the one under test. Keep to that when adding
            // cases, or a wrong earlier move could hide a last move that has become legal.
            legal = legal && is_legal_move(at, c.steps[i]);
            at = c.steps[i];
        }
        EXPECT_EQ(legal, c.legal) << c.what;
    }
}

TEST(ProcessSteps, TrapStepsFollowTheStopsLinuxReports)
{
    using enum TrapStep;
    // A re-issue may start at ReissueSkippedExit, from None or from SeccompEntry, or directly at
    // ReissueEntry. Both ways meet at ReissueEntry, and from there only ReissueExit and then None
    // finish it.
    check_steps<TrapStep>({
        { "a seccomp stop answered", { None, SeccompEntry, None }, true },
        { "a re-issue from a trapped call: skipped exit, entry, exit",
            { None, ReissueSkippedExit, ReissueEntry, ReissueExit, None }, true },
        { "a re-issue loaded over a seccomp stop",
            { None, SeccompEntry, ReissueSkippedExit, ReissueEntry, ReissueExit, None }, true },
        { "a re-issue between steps starts at its entry", { None, ReissueEntry, ReissueExit, None },
            true },
        { "a re-issued call's result taken before its entry was checked",
            { None, ReissueSkippedExit, ReissueExit }, false },
        { "a re-issue abandoned before Linux answered", { None, ReissueEntry, None }, false },
        { "a seccomp stop in the middle of a re-issue", { None, ReissueEntry, SeccompEntry },
            false },
        { "a second re-issue before the first is answered",
            { None, ReissueEntry, ReissueExit, ReissueEntry }, false },
    });
}

TEST(ProcessSteps, ExecAndForkStepsFollowTheirCall)
{
    // The enumerators are qualified because ExecStep and ForkStep both have a None, which would
    // clash if both were brought into this scope. Loading may go back to None directly or by way
    // of Loaded.
    check_steps<ExecStep>({
        { "the first program loaded", { ExecStep::None, ExecStep::Loading, ExecStep::None }, true },
        { "an exec that happened",
            { ExecStep::None, ExecStep::Loading, ExecStep::Loaded, ExecStep::None }, true },
        { "an exec answered as loaded without its event", { ExecStep::None, ExecStep::Loaded },
            false },
        { "an exec loading again before it was answered",
            { ExecStep::None, ExecStep::Loading, ExecStep::Loaded, ExecStep::Loading }, false },
    });
    // Forking returns to None directly when the fork failed, or through Forked when there is a
    // child. Forked must reach None before another Forking.
    check_steps<ForkStep>({
        { "a fork whose child is named",
            { ForkStep::None, ForkStep::Forking, ForkStep::Forked, ForkStep::None }, true },
        { "a fork that failed", { ForkStep::None, ForkStep::Forking, ForkStep::None }, true },
        { "a child named with no fork in flight", { ForkStep::None, ForkStep::Forked }, false },
        { "a second fork before the first returned",
            { ForkStep::None, ForkStep::Forking, ForkStep::Forked, ForkStep::Forking }, false },
    });
}

#ifdef SPAWN_CHECKING
TEST(ProcessPhaseDeathTest, AnIllegalMoveAbortsInTheCheckingBuild)
{
    // EXPECT_DEATH runs its statement in a child process, so this object stays in Running with no
    // trap or fork step under way. That is why each of the three messages names an untouched
    // starting state, whatever the order of the checks.
    Process p;
    p.enter(Running);
    EXPECT_DEATH(p.enter(BetweenSteps), "moved from running to between re-issued steps");
    EXPECT_DEATH(p.enter(TrapStep::ReissueExit), "moved from no trap stop to a re-issue's exit");
    EXPECT_DEATH(p.enter(ForkStep::Forked), "moved from no fork to a fork whose child is known");
}
#endif

} // namespace
