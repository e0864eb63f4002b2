// Placement: guests that compute without making a call must not take the
// processor time another guest's calls need. A guest spins on every
// processor but one (and on the host's, were it left to them) while
// another makes host-served calls (read, a refused close, and a read from
// a site that always traps): all of them complete while the spinners run,
// in every trap mode. The bound is generous (5 seconds for calls that take
// a tenth of that even on a loaded machine); spinners that starved their
// neighbours made those calls hundreds or thousands of times slower.

#include "HostRun.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sched.h>

using test::contains;
using test::HostResult;
using test::HostRunOptions;
using test::run_host;

TEST(Placement, SpinningGuestsDoNotStarveAnothersCalls)
{
    cpu_set_t allowed;
    int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    std::string spinners = std::to_string(std::max(processors - 1, 1));
    for (const char* trap : { "--trap=patch", "--trap=seccomp", "--trap=ptrace" }) {
        HostRunOptions options;
        options.host_arguments = { trap };
        options.timeout_ms = 30000;
        // 2000 calls of each kind while the spinners spin for 5 seconds.
        HostResult result = run_host({ "/tests/spinners_probe", spinners, "2000", "5" }, options);
        ASSERT_EQ(result.status, 0) << trap << result.err << result.console;
        EXPECT_TRUE(contains(result.out, "spinners=" + spinners + " calls=6000 of 6000\n"))
            << trap << " " << result.out;
    }
}
