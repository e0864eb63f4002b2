// spawnhost's command line, as a user types it: bad values are refused with
// one line that names the option, help and version go to standard output.

#include "ChildGroup.h"
#include "HostRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

using namespace test;

// Each row runs the host once with a command line it must refuse. A row passes only if the status
// is 2, the one line on standard error holds the expected words, and the guest program printed
// nothing.
TEST(HostCommandLine, BadValuesAreRefusedInOneLineNamingTheOption)
{
    struct Case {
        std::vector<std::string> arguments;
        // A part of the expected message, not the whole of it. Some rows give only the option, so
        // the rest of the wording is free to change there.
        const char* names;
    };
    // Several rows sit one past a limit: 1048577 against 0..1048576, 65536 against 0..65535,
    // 1099511627777 against 1099511627776. The 99999999999999999999 row does not fit in 64 bits,
    // so a number too big to parse must be refused, not wrapped into range. If a limit changes,
    // its row and the range in its message change together.
    for (const auto& c : std::vector<Case> {
             { { "--max-processes", "abc", "/bin/hello" }, "--max-processes: 'abc'" },
             { { "--max-processes", "12x", "/bin/hello" }, "--max-processes: '12x'" },
             { { "--max-processes=0", "/bin/hello" }, "--max-processes: 0 is not in" },
             { { "--max-processes", "99999999999999999999", "/bin/hello" }, "--max-processes" },
             { { "--env", "FOO", "/bin/hello" }, "--env: 'FOO' is not NAME=VALUE" },
             { { "--env", "=1", "/bin/hello" }, "--env: '=1'" },
             { { "--fail-call", "3", "/bin/hello" }, "--fail-call: '3'" },
             { { "--fail-call", "3:x", "/bin/hello" }, "--fail-call: 3:x: the error must be" },
             { { "--fail-call", "3:2junk", "/bin/hello" }, "--fail-call: 3:2junk: the error" },
             { { "--fail-call", "3:0", "/bin/hello" }, "--fail-call: 3:0" },
             // Errors by name as well as number, and the message says which names.
             { { "--fail-call", "3:ENOPE", "/bin/hello" },
                 "--fail-call: 3:ENOPE: the error must be a name such as ENOENT or a number" },
             { { "--fail-call", "3:enoent", "/bin/hello" }, "--fail-call: 3:enoent: the error" },
             { { "--fail-open", "/x:ESUCCESS", "/bin/hello" },
                 "--fail-open: /x:ESUCCESS: the error must be a name such as ENOENT" },
             { { "--fail-open", "/dev/gui_events", "/bin/hello" },
                 "--fail-open: '/dev/gui_events'" },
             { { "--fail-open", "/dev/gui_events:0", "/bin/hello" },
                 "--fail-open: /dev/gui_events:0" },
             { { "--trace=open,opne", "/bin/hello" }, "--trace: 'opne' is no call of the system" },
             { { "--trace=%files", "/bin/hello" }, "--trace: '%files' is no group of calls" },
             { { "--trace-string-limit", "1048577", "/bin/hello" },
                 "--trace-string-limit: 1048577 is not in 0..1048576" },
             { { "--trace-string-limit", "-1", "/bin/hello" }, "--trace-string-limit" },
             { { "--screen", "100x", "/bin/hello" }, "--screen: '100x'" },
             { { "--screen", "10x10", "/bin/hello" }, "--screen: 10x10" },
             { { "--display=vga", "/bin/hello" }, "--display: vga" },
             { { "--display=vnc=example.org:5900", "/bin/hello" },
                 "--display: 'example.org' is not a numeric" },
             { { "--display=vnc=127.0.0.1:70000", "/bin/hello" },
                 "--display: '70000' is not a port" },
             { { "--display=vnc=0.0.0.0:0", "/bin/hello" },
                 "(not a loopback address) needs a password" },
             { { "--display=vnc", "--vnc-password-file", "/no/such/file", "/bin/hello" },
                 "--vnc-password-file: cannot read the VNC password file /no/such/file" },
             { { "--vnc-password-file", "/no/such/file", "/bin/hello" },
                 "--vnc-password-file: only for --display=vnc" },
             { { "--gdb", "65536", "/bin/hello" }, "--gdb: 65536 is not in 0..65535" },
             { { "--gdb", "12ab", "/bin/hello" }, "--gdb: '12ab'" },
             { { "--gdb-pid", "0", "--gdb", "0", "/bin/hello" }, "--gdb-pid: 0 is not in" },
             { { "--gdb-wait", "/bin/hello" }, "--gdb-pid and --gdb-wait need --gdb PORT" },
             { { "--timeline-max-events", "0", "--timeline", "t.json", "/bin/hello" },
                 "--timeline-max-events: 0 is not in" },
             { { "--timeline-max-events", "10", "/bin/hello" },
                 "--timeline-max-events: only with --timeline" },
             { { "--write-budget", "64M", "/bin/hello" }, "--write-budget: '64M' is not BYTES" },
             { { "--write-budget", "1000,", "/bin/hello" }, "--write-budget: '1000,'" },
             { { "--write-budget", ",10", "/bin/hello" }, "--write-budget: ',10'" },
             { { "--write-budget", "-1", "/bin/hello" }, "--write-budget: -1: bytes must be" },
             { { "--write-budget", "1099511627777", "/bin/hello" },
                 "--write-budget: 1099511627777: bytes must be 0..1099511627776" },
             { { "--write-budget", "0,1000001", "/bin/hello" },
                 "--write-budget: 0,1000001: bytes must be" },
             { { "--automation" }, "--automation" },
             { { "--bogus", "/bin/hello" }, "unknown option --bogus" },
             { {}, "no PROGRAM" },
         }) {
        HostRunOptions options;
        options.host_arguments = c.arguments;
        // The program is already the last of the row's own arguments, so none is passed here. That
        // lets the last row, with no arguments at all, reach the "no PROGRAM" message.
        HostResult result = run_host({}, options);
        std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.status, 2) << what << ": " << result.err;
        EXPECT_TRUE(contains(result.err, c.names)) << what << ": " << result.err;
        // The newline is part of the text looked for. As the next check allows one newline in all,
        // the hint must close the very line that names the option.
        EXPECT_TRUE(contains(result.err, "; try --help\n")) << what << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
            << what << ": " << result.err;
        // /bin/hello prints "Hello" when it runs, so its absence shows that the refusal came
        // before the guest was started.
        EXPECT_FALSE(contains(result.out, "Hello")) << what << ": the program ran";
    }
}

// The counterpart of the refusals: a run that ends with the probe's own status shows that every
// option before the program was accepted, since a refused one would give 2.
TEST(HostCommandLine, GoodOptionsAndTheProgramsOwnArguments)
{
    // Options end at the program: what follows is its own, even if it looks like one.
    HostRunOptions options;
    // The write budget is the largest byte count allowed, 1099511627776, with 0 as its second
    // number, so both ends of that range count as good. The two --fail options show an error given
    // as a number (5) and as a name (EACCES).
    options.host_arguments = { "--display=headless", "--max-processes", "8", "--env", "A=1",
        "--screen", "640x480", "--fail-call", "999:5", "--write-budget", "1099511627776,0",
        "--fail-open", "/no/such:EACCES" };
    // The guest's arguments come after the host's. The probe exits with the 7 it is given; had the
    // host read the trailing --bogus as its own option, the status would be 2.
    HostResult result = run_host({ "/tests/kernel_probe", "exit", "7", "--bogus" }, options);
    EXPECT_EQ(result.status, 7) << result.err;
    // The lone "--" ends the options, so the next word is the program. This list replaces the
    // earlier one, and the probe's arguments are again added after it: "-- /tests/kernel_probe
    // exit 4".
    options.host_arguments = { "--", "/tests/kernel_probe" };
    EXPECT_EQ(run_host({ "exit", "4" }, options).status, 4);
}

TEST(HostCommandLine, ExitStatusesFollowTheTable)
{
    // The rows of docs/platform.md, "Exit statuses": what the command line
    // asks for cannot be had is 2 whatever it is; the program's own status
    // passes through.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says; // on standard error
        // The default lets rows leave the root out; only the row about a missing root folder sets
        // it.
        std::string root = {}; // empty: the build's
    };
    // The last two rows are the program's own endings: 7 is what the probe was told to exit with,
    // and 128 + 11 = 139 stands for a guest ended by signal 11, a segmentation fault.
    for (const auto& c : std::vector<Case> {
             { { "--help" }, 0, "" },
             { { "--bogus", "/bin/hello" }, 2, "unknown option --bogus" },
             { { "/bin/not_here" }, 2, "/bin/not_here: No such file or directory" },
             { { "/bin/hello" }, 2, "the root folder /no/such/root does not exist (--root)",
                 "/no/such/root" },
             { { "/tests/not_a_program" }, 2, "/tests/not_a_program: not a guest executable" },
             { { "--timeline", "/no/such/folder/t.json", "/bin/hello" }, 2,
                 "cannot write /no/such/folder/t.json" },
             { { "--replay", "/no/such/session.rec" }, 2, "--replay: /no/such/session.rec" },
             { { "--display=headless", "/tests/kernel_probe", "exit", "7" }, 7, "" },
             { { "--display=headless", "/tests/kernel_probe", "null" }, 128 + 11, "" },
         }) {
        HostRunOptions options;
        options.host_arguments = c.arguments;
        options.root = c.root;
        HostResult result = run_host({}, options);
        std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.status, c.status) << what << ": " << result.err;
        EXPECT_TRUE(contains(result.err, c.says)) << what << ": " << result.err;
    }
}

TEST(HostCommandLine, HelpAndVersionGoToStandardOutput)
{
    // Both spellings must give the same help with status 0, although no program is named.
    for (const char* option : { "--help", "-h" }) {
        HostRunOptions options;
        options.host_arguments = { option };
        HostResult help = run_host({}, options);
        EXPECT_EQ(help.status, 0) << option;
        EXPECT_TRUE(contains(help.out, "usage: spawnhost [OPTIONS] PROGRAM [ARG...]")) << help.out;
        EXPECT_TRUE(contains(help.out, "--max-processes")) << help.out;
        EXPECT_EQ(help.err, "") << option;
    }
    HostRunOptions options;
    options.host_arguments = { "--version" };
    HostResult version = run_host({}, options);
    EXPECT_EQ(version.status, 0);
    // Only the start is compared, so a new release number does not break the test.
    EXPECT_TRUE(version.out.starts_with("spawnhost ")) << version.out;
    EXPECT_TRUE(contains(version.out, "automation protocol 1")) << version.out;
}

TEST(HostCommandLine, AMissingProgramNamesTheRoot)
{
    // The root is a fresh folder whose path is known only at run time, so the expected message is
    // put together from host.root.path().
    HostInTemporaryRoot host;
    HostResult result = host.run({ "/bin/not_here" });
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(contains(result.err,
        "/bin/not_here: No such file or directory (looked for in the root " + host.root.path()
            + ")"))
        << result.err;
}

// A display asked for by name must not be replaced by another one: the run ends with 2. The next
// test has the other case, where no display is asked for and the host goes on headless.
TEST(HostCommandLine, AWindowAskedForWithoutADisplayIsRefused)
{
    // Copied into strings before the environment changes, as the pointer from getenv may not
    // outlive unsetenv or setenv. A null result becomes the empty string, since a std::string
    // cannot be built from null.
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    // This changes the test process's own environment, so both variables are put back right after
    // the run; otherwise later tests in this process would see no display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    HostRunOptions options;
    options.host_arguments = { "--display=sdl" };
    HostResult result = run_host({ "/bin/hello" }, options);
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty())
        setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    EXPECT_EQ(result.status, 2) << result.err;
    // The text stops at the colon because the reason after it depends on the machine and the
    // library.
    EXPECT_TRUE(contains(result.err, "spawnhost: the sdl display cannot start: ")) << result.err;
    EXPECT_FALSE(contains(result.out, "Hello")) << "the program ran invisibly";
}

TEST(HostCommandLine, ADisplayThatGivesNoWindowIsSaidInOneLine)
{
    // No --display: a named display that is not there is not chosen
    // silently, nor after another library's complaint.
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    // DISPLAY names an X display expected not to exist, and WAYLAND_DISPLAY is removed so that a
    // real Wayland session cannot supply a window instead.
    setenv("DISPLAY", ":987", 1);
    unsetenv("WAYLAND_DISPLAY");
    // No --display is given, which is the case under test: the host has to choose by itself and
    // say what it chose.
    HostResult result = run_host({ "/bin/hello" });
    display.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty())
        setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "Hello")) << "it runs, headless";
    std::string host_lines;
    // Collects the lines that do not start with "hello(", so that the guest's output does not
    // count as the host's. For "hello(1) x\nspawnhost: a\n" the first newline is at 10, that line
    // is dropped, the search goes on at 11, and "spawnhost: a\n" remains. A last line without a
    // newline is taken too: substr stops at the end of the text, and the position moves there to
    // end the loop.
    for (size_t at = 0; at < result.err.size();) {
        size_t end = result.err.find('\n', at);
        std::string line = result.err.substr(at, end - at);
        if (!line.starts_with("hello("))
            host_lines += line + "\n";
        at = end == std::string::npos ? result.err.size() : end + 1;
    }
    // The start and the end are compared separately, leaving the reason in the brackets open. With
    // the count of one newline below, they must belong to the same line.
    EXPECT_TRUE(host_lines.starts_with("spawnhost: DISPLAY=:987 gives no window (")) << host_lines;
    EXPECT_TRUE(host_lines.ends_with("); the screen is kept in memory (as --display=headless)\n"))
        << host_lines;
    EXPECT_EQ(std::count(host_lines.begin(), host_lines.end(), '\n'), 1) << host_lines;
}

TEST(HostCommandLine, AVncPortInUseIsRefusedBeforeAnythingRuns)
{
    int taken_port = 0;
    // The port number comes back through the argument. Taking a port here, rather than naming a
    // fixed one, makes sure that it is in use.
    int taken = test::listening_loopback_socket(taken_port);
    std::string where = "127.0.0.1:" + std::to_string(taken_port);

    HostRunOptions options;
    options.host_arguments = { "--display=vnc=" + where };
    HostResult result = run_host({ "/bin/hello" }, options);
    // Closed only after the run: the socket has to hold the port while the host tries to listen on
    // it.
    close(taken);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_TRUE(contains(result.err,
        "spawnhost: the vnc display cannot start: cannot listen on " + where
            + ": Address already in use"))
        << result.err;
    EXPECT_FALSE(contains(result.out, "Hello")) << "the program ran unseen";
}

// Refuses personality() as a container's default seccomp profile does: only
// the query (0xffffffff) is let through.
static void refuse_personality_changes()
{
    // The jumps count instructions to skip. Another architecture (5) or another call (3) lands on
    // the final ALLOW; the architecture comes first because call numbers differ between them. For
    // personality, the low 32 bits of the first argument are compared: 0xffffffff skips one
    // instruction to ALLOW, anything else falls into the EPERM answer. Adding or removing an
    // instruction means recounting these jumps.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_personality, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xffffffff, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter { static_cast<unsigned short>(sizeof program / sizeof program[0]), program };
    // The order matters: without privileges, Linux accepts a filter only once no_new_privs is set.
    // Both settings last across exec, so they still hold in the host started afterwards. A failure
    // ends the child with 126, which the test tells apart from the 125 it expects.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
        _exit(126);
}

// Forks by hand instead of using run_host, because the filter must be installed in the child
// between fork and exec, where it binds the host but not the test process.
TEST(HostCommandLine, ARefusedAddressLayoutIsNamedInOneLineWithTheContainersPart)
{
    char err_path[] = "/tmp/spawn-seccomp-XXXXXX";
    int err = mkstemp(err_path);
    ASSERT_GE(err, 0);
    pid_t host = test::fork_in_own_group();
    if (host == 0) {
        refuse_personality_changes();
        dup2(err, 2);
        // Standard output is discarded; only standard error goes to the file whose lines are
        // counted.
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        std::string root = std::string("--root=") + SPAWN_ROOT_DIR;
        execl(SPAWNHOST_PATH, SPAWNHOST_PATH, "--display=headless", root.c_str(),
            "/tests/kernel_probe", "exit", "0", nullptr);
        // Reached only if execl fails; 127 keeps that apart from the host's own 125.
        _exit(127);
    }
    // The file is read after this wait, when the host has written all it will. Opening it again by
    // path starts at the beginning, whereas the descriptor shares its position with the child's
    // writes.
    int status = test::ChildGroup(host).wait();
    std::ifstream in(err_path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    close(err);
    unlink(err_path);
    // The exit status has meaning only for a normal exit, so a signal stops the test here. The
    // file is already closed and removed by then, and an early return leaves nothing behind.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 125) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // A find from the end limited to position 0 matches only at the very start, so nothing may
    // come before the host's line.
    EXPECT_EQ(text.rfind("spawnhost: Linux refused the address layout", 0), 0u) << text;
    EXPECT_NE(text.find("seccomp"), std::string::npos) << text;
    EXPECT_NE(text.find("Operation not permitted"), std::string::npos) << text;
}
