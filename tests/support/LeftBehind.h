#pragma once

// What a test process killed by ctest's time limit leaves behind, for the
// tests of the promise ChildGroup.h makes.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test {

struct LiveProcess {
    pid_t pid = 0;
    pid_t group = 0;
    char state = '?'; // as /proc shows it: R running, S asleep, T stopped, t stopped by a tracer
    std::string name; // its command name
};

struct LeftBehind {
    bool got_ready = false; // `ready` held before the stand-in was killed
    std::vector<std::string> alive; // "pid state name" of each process still there
};

// Runs `launch` in a stand-in for a test process, under a witness that adopts
// whatever it leaves (a child subreaper). As soon as `ready` holds for the
// processes the stand-in has started (at most 20 s), it is killed with
// SIGKILL as ctest kills a test that ran out of time; what still lives of
// its descendants 5 s later is named, then killed with the process groups
// it is in. The stand-in's temporary files go in a folder of its own
// ($TMPDIR), removed afterwards.
LeftBehind what_a_killed_test_leaves(const std::function<void()>& launch,
    const std::function<bool(const std::vector<LiveProcess>&)>& ready);

} // namespace test
