// Call forwarding (--trap=patch), seen from a guest: calls posted on the
// call channel answer what their trap answers in every mode, wait as they
// would, and signals and fork children behave as under the other modes.

#include "HostRun.h"

#include <gtest/gtest.h>
#include <sched.h>

using test::contains;
using test::HostResult;
using test::HostRunOptions;
using test::run_host;

namespace {

HostResult channel_probe(const std::string& mode, const std::string& trap)
{
    HostRunOptions options;
    options.host_arguments = { trap };
    return run_host({ "/tests/call_channel_probe", mode }, options);
}

struct Expected {
    const char* mode;
    std::vector<std::string> lines; // in every trap mode
};

} // namespace

TEST(CallChannel, ForwardedCallsAnswerWhatTheTrapAnswers)
{
    // Standard output is a pipe here: isatty answers 25 "Not a terminal".
    const Expected cases[] = {
        { "answers",
            { "isatty_bad=-9 isatty_out=-25\n", "read_same=1 read_bad_fd=-9 read_bad_pointer=-14\n",
                "select_past=1 select_fault=-14 select_negative=-22\n",
                "select_across_pages=0 select_into_nothing=-14\n" } },
        { "waits", { "select_result=0 select_waited=1\n", "waitpid_child=1 waitpid_status=7\n" } },
        { "signals", { "interrupted=-4 soon=1\n", "handled=13 wrong=0 handler_wrong=0\n" } },
        { "fork", { "parent_wrong=0 child_status=0\n", "isatty_bad=-9 isatty_out=-25\n" } },
    };
    for (const char* trap : { "--trap=patch", "--trap=seccomp", "--trap=ptrace" }) {
        for (const Expected& c : cases) {
            HostResult result = channel_probe(c.mode, trap);
            ASSERT_EQ(result.status, 0) << trap << " " << c.mode << result.err << result.console;
            for (const std::string& line : c.lines)
                EXPECT_TRUE(contains(result.out, line))
                    << trap << " " << c.mode << " missing " << line << result.out;
            EXPECT_EQ(result.console, "") << trap << " " << c.mode;
        }
    }
}

TEST(CallChannel, RewrittenSitesPostOnTheChannelOnlyInPatchMode)
{
    // On one processor the host does not wait awake beside its guests: a
    // forwarded call mostly finds it asleep and traps, and may never post.
    cpu_set_t allowed;
    bool beside = sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
    const char* patched = beside ? "forwarded=1 posted=1" : "forwarded=1 posted=";
    for (auto [trap, forwarded] : { std::pair { "--trap=patch", patched },
             std::pair { "--trap=seccomp", "forwarded=0 posted=0" } }) {
        HostResult result = channel_probe("answers", trap);
        ASSERT_EQ(result.status, 0) << trap << result.err;
        EXPECT_TRUE(contains(result.out, forwarded)) << trap << result.out;
    }
    // A fork child posts on a channel of its own once it has one; the
    // trace sees every call, so nothing is forwarded under it.
    HostResult child = channel_probe("fork", "--trap=patch");
    EXPECT_TRUE(contains(child.out, "child_wrong=0 child_channel=1\n")) << child.out;
    HostRunOptions traced;
    traced.host_arguments = { "--trap=patch", "--trace-file=/dev/null" };
    HostResult under_trace = run_host({ "/tests/call_channel_probe", "answers" }, traced);
    EXPECT_TRUE(contains(under_trace.out, "forwarded=0 posted=0")) << under_trace.out;
}

TEST(CallChannel, WindowAndDescriptorLimitsHoldForForwardedCallsAsForTrapped)
{
    // The probe asks for windows, stores and files until refused, through
    // sites patch mode serves over the channel; every mode must refuse at
    // the same point, with the same error.
    struct Limits {
        const char* mode;
        int descriptor_limit; // 0: the host's own
        std::vector<std::string> lines;
    } const cases[] = {
        { "limits", 0,
            { "windows=64 refused=-11\n", "resized=64 again=0 refused=-11\n",
                "released=64 after_release=64\n",
                "too_wide=-22 resize_too_wide=-22 title_too_long=-22 title_unreadable=-14 "
                "rect_unreadable=-14\n",
                "destroyed=64 again_windows=64 refused=-11\n",
                "chain_2_windows=64 refused=-11\nchain_3_windows=64 refused=-11\n"
                "chain_4_windows=64 refused=-11\nchain_5_windows=0 refused=-11\n" } },
        // 180 descriptors: 13 for stores, 36 files beside the standard three.
        { "descriptor-limits", 180,
            { "loop_failures=0 first=0\n", "windows=13 refused=-11\n",
                "opened=36 refused=-23\n" } },
    };
    for (const char* trap : { "--trap=patch", "--trap=seccomp", "--trap=ptrace" }) {
        for (const Limits& c : cases) {
            HostRunOptions options;
            options.host_arguments = { trap };
            options.descriptor_limit = c.descriptor_limit;
            HostResult result = run_host({ "/tests/call_channel_probe", c.mode }, options);
            ASSERT_EQ(result.status, 0) << trap << " " << c.mode << result.err << result.console;
            // Under patch mode every site but the store's is served
            // through the channel; elsewhere none is rewritten.
            std::string sites = trap == std::string("--trap=patch") ? "7" : "0";
            EXPECT_TRUE(contains(result.out, "forwarding_sites=" + sites + " of 7\n"))
                << trap << " " << c.mode << result.out;
            for (const std::string& line : c.lines)
                EXPECT_TRUE(contains(result.out, line))
                    << trap << " " << c.mode << " missing " << line << result.out;
            EXPECT_EQ(result.console, "") << trap << " " << c.mode;
        }
    }
}
