// The moves between a process's phases: every path the kernel takes a
// process along is legal, and the moves that would be faults (a call
// answered twice, a re-issue whose Linux result is skipped, an ended
// process brought back) are not.

#include "kernel/process/Process.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

using spawn::kernel::is_legal_move;
using spawn::kernel::phase_name;
using spawn::kernel::Process;
using spawn::kernel::process_phase_count;
using spawn::kernel::ProcessPhase;
using enum ProcessPhase;

namespace {

struct Path {
    const char* what;
    std::vector<ProcessPhase> phases; // from Starting
};

TEST(ProcessPhase, EveryPathTheKernelTakesIsLegal)
{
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
            EXPECT_TRUE(is_legal_move(at, next))
                << path.what << ": " << phase_name(at) << " -> " << phase_name(next);
            at = next;
        }
    }
}

TEST(ProcessPhase, MovesThatWouldBeFaultsAreIllegal)
{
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
    for (int phase = 0; phase < process_phase_count; ++phase)
        EXPECT_EQ(is_legal_move(ProcessPhase(phase), Zombie), ProcessPhase(phase) != Zombie)
            << phase_name(ProcessPhase(phase));
}

#ifdef SPAWN_CHECKING
TEST(ProcessPhaseDeathTest, AnIllegalMoveAbortsInTheCheckingBuild)
{
    Process p;
    p.enter(Running);
    EXPECT_DEATH(p.enter(BetweenSteps), "moved from running to between re-issued steps");
}
#endif

} // namespace
