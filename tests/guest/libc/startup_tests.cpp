// Start-up and the ways a process ends: statuses, flushing and the assertion report.

#include "ChildProcess.h"
#include <GuestTest.h>
#include <assert.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Ending { Return, Exit, UnderscoreExit, Abort, FailedAssertion };

struct EndingCase {
    Ending ending;
    int expected_status;
};

// Runs only in the forked child and turns an ending into a real process exit. In the
// FailedAssertion case the condition is false by the very choice of that case, so the assertion
// itself must end the process. If it came back, the closing _exit(0) would hand the parent 0 where
// 253 is expected.
[[noreturn]] void end_child(Ending ending)
{
    switch (ending) {
    case Ending::Exit:
        exit(5);
    case Ending::UnderscoreExit:
        _exit(255);
    case Ending::Abort:
        abort();
    case Ending::FailedAssertion:
        ASSERT(ending == Ending::Return);
        break;
    case Ending::Return:
        break;
    }
    _exit(0);
}

} // namespace

TEST(exit_paths_give_their_statuses)
{
    // With the default action no handler can collect the child first. One that calls waitpid(-1)
    // would leave nothing for exit_status_of to read.
    signal(SIGCHLD, SIG_DFL);
    const EndingCase cases[] = { { Ending::Exit, 5 }, { Ending::UnderscoreExit, 255 },
        { Ending::Abort, 253 }, { Ending::FailedAssertion, 253 } };
    for (const auto& c : cases) {
        GuestTest::context("ending %d", int(c.ending));
        pid_t child = fork_child();
        if (child == 0)
            end_child(c.ending);
        ASSERT_GT(child, 0);
        EXPECT_EQ(exit_status_of(child), c.expected_status);
    }
}

TEST(first_program_gets_an_empty_environment)
{
    ASSERT_NE(environ, nullptr);
    EXPECT_EQ(environ[0], nullptr);
}

// The values after the name are the exit status, then the exact console, stderr and stdout texts.
// HOST_PROCESS_TEST takes the host's option in front of them.
PROCESS_TEST(errno_is_clear_when_main_starts, 0, "", "", "")
{
    EXPECT_EQ(errno, 0);
}

HOST_PROCESS_TEST(environment_is_handed_over, "--env SPAWN_TEST=yes", 0, "", "", "")
{
    ASSERT_NE(environ, nullptr);
    EXPECT_STREQ(environ[0], "SPAWN_TEST=yes");
    EXPECT_EQ(environ[1], nullptr);
}

HOST_PROCESS_TEST(refused_arguments_end_with_254, "--fail-call 20:14", 254, "", "", "")
{
    // Never runs: start-up ends the process before main.
    printf("main ran\n");
}

HOST_PROCESS_TEST(refused_environment_ends_with_254, "--fail-call 28:14", 254, "", "", "")
{
    // If main were reached, this line would break the empty stdout expectation as well as the
    // status.
    printf("main ran\n");
}

HOST_PROCESS_TEST(unnamed_pool_is_reported_and_start_up_goes_on, "--fail-call 23:38", 0, "",
    "set_mmap_name failed: No such syscall\n", "")
{
    // The failed naming costs only the message on stderr: the heap still serves requests.
    void* p = malloc(10);
    EXPECT_NE(p, nullptr);
    free(p);
}

DEATH_TEST(abort_ends_with_253, 253, "", "")
{
    abort();
}

template<typename T> void check_value(T value);

// The report names the true line; #line pins it so the expected text can say it.
DEATH_TEST(assertion_report_on_console_and_stderr, 253,
    "USERSPACE(1) ASSERTION FAILED: value == T(3)\ntests/guest/libc/startup_tests.cpp:1000 in "
    "void check_value(T) [T = int]\n",
    "ASSERTION FAILED: value == T(3)\ntests/guest/libc/startup_tests.cpp:1000 in void "
    "check_value(T) [T = int]\n")
{
    // T is deduced as int, so the test is 2 == 3 and the report ends in "[T = int]".
    check_value(2);
}

// Defined last because #line renumbers everything after it: code added below would report line
// numbers from 1000 on.
template<typename T> void check_value(T value)
{
#line 1000
    ASSERT(value == T(3));
}
