#pragma once

// The smaller states a process is in beside its phase (ProcessPhase.h),
// each with its owner and its legal moves in one table. As with the
// phase, every change goes through Process::enter, which checks the move
// in the checking build.

#include <cstdint>
#include <string>
#include <vector>

namespace spawn::kernel {

// trap/ (Stops, Reissue): the stop the guest is held at for its call, and
// where a re-issued Linux call stands. Leaving an emulated call under
// PTRACE_SYSCALL first reports that call's (skipped) exit; then the
// re-executed trap reports its entry and its exit.
enum class TrapStep : uint8_t {
    None, // no stop Linux would act on
    SeccompEntry, // a seccomp stop: Linux runs the call unless told to skip it (orig_eax -1)
    ReissueSkippedExit, // re-issuing: the skipped call's exit comes first
    ReissueEntry, // re-issuing: the host's call's entry, checked
    ReissueExit, // re-issuing: the host's call's exit, with Linux's result
};

constexpr bool is_legal_move(TrapStep from, TrapStep to)
{
    using enum TrapStep;
    switch (from) {
    case None:
        // A seccomp stop, a re-issue (from an entry stop or between steps),
        // or a resume with nothing to skip.
        return to == None || to == SeccompEntry || to == ReissueSkippedExit || to == ReissueEntry;
    case SeccompEntry:
        // Answered or resumed (the call skipped), or a re-issue loaded over it.
        return to == None || to == ReissueSkippedExit || to == ReissueEntry;
    case ReissueSkippedExit:
        return to == ReissueEntry;
    case ReissueEntry:
        return to == ReissueExit;
    case ReissueExit:
        return to == None;
    }
    return false;
}

const char* step_name(TrapStep);

// ProcessLife and exec: Linux loading a program for the process (the first,
// or an exec), and whether the exec it asked for happened.
enum class ExecStep : uint8_t {
    None,
    Loading, // a fault now comes from the loading, not from any instruction of the program
    Loaded, // an exec's new program is in place; its call is answered by resuming it
};

constexpr bool is_legal_move(ExecStep from, ExecStep to)
{
    using enum ExecStep;
    switch (from) {
    case None:
        return to == Loading;
    case Loading:
        // The exec event (the first program's needs no answer), or an exec
        // that failed.
        return to == Loaded || to == None;
    case Loaded:
        return to == None;
    }
    return false;
}

const char* step_name(ExecStep);

// What the exec being made gives the process once its program is loaded.
struct PendingExec {
    std::vector<std::string> arguments, environment;
    uint32_t image_size = 0;
};

// ProcessLife and fork: a fork counts against the process limit from the
// call until its child is known.
enum class ForkStep : uint8_t {
    None,
    Forking, // the clone is being made; its child is not known yet
    Forked, // the fork event named the child (Process::forked_child)
};

constexpr bool is_legal_move(ForkStep from, ForkStep to)
{
    using enum ForkStep;
    switch (from) {
    case None:
        return to == Forking;
    case Forking:
        // The child named, or the clone failed (or the parent ended).
        return to == Forked || to == None;
    case Forked:
        return to == None;
    }
    return false;
}

const char* step_name(ForkStep);

} // namespace spawn::kernel
