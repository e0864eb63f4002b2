// The host platform's extensions a terminal needs (pipe, dup2, kill,
// read_folder), through the hostile probe: bad pointers, bounds, the
// permission rule, folders outside the root; and what a terminal does with
// them. Each line is name=result errno, as the probe prints it.

#include "HostRun.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using test::contains;
using test::HostResult;
using test::HostRunOptions;
using test::run_host;
using test::TemporaryRoot;

namespace {

HostResult run_probe(const TemporaryRoot& root, const std::string& mode,
    std::vector<std::string> host_arguments = {}, std::vector<std::string> probe_arguments = {})
{
    HostRunOptions options;
    options.root = root.path();
    options.host_arguments = std::move(host_arguments);
    std::vector<std::string> program { "/tests/kernel_probe", mode };
    program.insert(program.end(), probe_arguments.begin(), probe_arguments.end());
    return run_host(program, options);
}

void expect_lines(const HostResult& result, std::initializer_list<const char*> lines)
{
    EXPECT_EQ(result.status, 0) << result.err << result.console;
    for (const char* line : lines)
        EXPECT_TRUE(contains(result.out, line)) << "missing: " << line << "\n" << result.out;
}

// A folder to list: files, a folder, a name of 200 characters, a link that
// stays inside the root and one that climbs past it.
void make_folder_to_list(const TemporaryRoot& root)
{
    std::filesystem::create_directories(root.path() + "/list/sub");
    root.write_file("list/a", "a");
    root.write_file("list/bb", "bb");
    root.write_file("list/sub/inside", "");
    root.write_file("list/" + std::string(200, 'n'), "");
    root.symlink("list/link", "/list/sub");
    root.symlink("list/out", "../../../../..");
}

// The spawnhost running in `root`, found by its command line; 0 if none.
pid_t host_running_in(const TemporaryRoot& root)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string command(std::istreambuf_iterator<char>(file), {});
        if (contains(command, std::string(SPAWNHOST_PATH) + '\0')
            && contains(command, "--root" + std::string(1, '\0') + root.path() + '\0'))
            return pid_t(std::stoi(entry.path().filename()));
    }
    return 0;
}

// Linux processes whose parent is `parent`: every guest is the host's own
// child, and so is its doorbell.
int children_of(pid_t parent)
{
    int children = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0) {
                children += std::stoi(line.substr(5)) == parent;
                break;
            }
    }
    return children;
}

} // namespace

TEST(TerminalCalls, PipeChecksItsPointerAndFlagsAndKeepsBytesInOrder)
{
    TemporaryRoot root;
    expect_lines(run_probe(root, "pipe"),
        { // Refused calls make nothing: the first pipe made still gets 3 and 4.
            "pipe_null=-1 14\n", "pipe_bad_pointer=-1 14\n", "pipe_read_only=-1 14\n",
            "pipe_bad_flags=-1 22\n", "pipe=0 0\npipe_fds=3,4\n",
            // Each end only its way; an empty pipe with a writer answers 11.
            "write_read_end=-1 9\n", "read_write_end=-1 9\n", "read_empty=-1 11\n",
            // Bytes a bad buffer could not take stay in the pipe.
            "write=5 0\n", "read_bad_pointer=-1 14\n", "read_kept=5 0\n", "read_bytes=hello\n",
            "isatty=0 25\n", "terminal_isatty=1 1\n",
            // 16 KiB, in writes of 1000 taken whole; then up to 4096 whole or
            // nothing, more in part.
            "filled=16000 -1 11\n", "small_write_into_100=200 0\n", "large_write_into_100=284 0\n",
            "huge_count=0 0\n", "write_no_reader=-1 32\n", "read_before_end=4 0\n",
            "read_at_end=0 0\n",
            // A reader in select is woken; a writer waits for room.
            "blocking_write=1 0\n", "blocking_full_write=16000 0\n",
            "blocking_big_writes=50000 0\n", "child_read=66001\n", "child_status=0 0\n",
            // A waiting writer's bytes are read once there is room, not at each try.
            "writer_waited=1\n", "bad_buffer_after_room=-1 14\n",
            // 64 descriptors, 3 of them standard: 30 pipes, then 24.
            "pipes_until_full=30 24\n" });
}

TEST(TerminalCalls, Dup2StaysInTheTableAndTheEventDeviceNeverOutlivesExec)
{
    TemporaryRoot root;
    expect_lines(run_probe(root, "dup2"),
        { "onto_itself=1 0\n", "bad_source=-1 9\n", "negative_source=-1 9\n", "past_table=-1 9\n",
            "negative_target=-1 9\n", "far_past_table=-1 9\n", "saved=20 0\n",
            "stdout_via_pipe=through the pipe\n",
            // Replacing the last read end breaks the pipe.
            "write_after_reader_replaced=-1 32\n", "events_dup=9 0\n", "pipe_dup=8 0\n",
            "after_exec_pipe=4 0\n", "after_exec_events=-1 9\n", "from_exec=kept\n" });
}

TEST(TerminalCalls, KillReachesOnlyTheCallerAndItsChildrenWhereverTheyAre)
{
    TemporaryRoot root;
    expect_lines(run_probe(root, "kill"),
        { "no_group=-1 22\n", "everyone=-1 22\n", "not_sendable=-1 22\n",
            "sigchld_is_the_hosts=-1 22\n", "past_range=-1 22\n", "check_self=0 0\n",
            "nobody=-1 3\n",
            // A child running its own code, waiting in select, caught or not.
            "spinning=0 signal 2 status 0\n", "in_select=0 signal 15 status 0\n",
            "killed=0 signal 9 status 0\n", "caught=0 signal 0 status 7\n",
            "self_term=0 signal 15 status 0\n", "self_kill=0 signal 9 status 0\n",
            // Neither a sibling nor the parent.
            "sibling=-1 1 parent=-1 1\n", "first_still_there=0 0\n", "first_gone=-1 3\n",
            "zombie=0 0\n" });
}

// A parent killed after Linux made its fork child but before Linux told the
// host leaves a child nobody names: held stopped, each was a process past
// the limit, one more a kill.
TEST(TerminalCalls, AKillAmidAForkLeavesNoProcessBehind)
{
    TemporaryRoot root;
    HostResult result;
    std::thread run([&] { result = run_probe(root, "kill-mid-fork", {}, { "300", "3000" }); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!std::filesystem::exists(root.path() + "/rounds_done")
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid_t host = host_running_in(root);
    // The probe and the doorbell, and a grandchild on its way out.
    int children = host ? children_of(host) : -1;
    run.join();
    EXPECT_GT(host, 0) << result.out << result.err;
    EXPECT_GE(children, 1);
    EXPECT_LE(children, 3);
    expect_lines(result, { "killed=300 of 300\n" });
}

TEST(TerminalCalls, ReadFolderListsOnlyTheRootInWholeEntries)
{
    TemporaryRoot root;
    make_folder_to_list(root);
    std::string long_name = std::string(20, 'n') + ":1 ";
    HostResult result = run_probe(root, "read-folder");
    expect_lines(result,
        { "list=0 0\n", "in_pieces=0 0\n", "pieces_same=1 calls=", "too_small=-1 22\n",
            // A buffer that cannot hold the next entry says so.
            "too_small_for_the_long_name=-1 22\n", "huge_size=0 0\n",
            "inside_link_entries=inside:1 \n",
            // A link past the root, and "..", end at the root.
            "link_out_is_the_root=1\n", "dot_dot_is_the_root=1\n", "not_a_folder=-1 20\n",
            "missing=-1 2\n", "proc=-1 2\n", "path_4096=-1 34\n", "request_null=-1 14\n",
            "request_bad=-1 14\n", "request_read_only=-1 14\n", "path_bad=-1 14\n",
            "buffer_bad=-1 14\n", "cookie_unchanged=1\n", "garbage_cookie_answered=1\n",
            "opendir=inside 1\n", "readdir_end=0 0\n", "opendir_file=-1 20\n" });
    EXPECT_TRUE(contains(result.out, "entries=a:1 bb:1 link:3 " + long_name + "out:3 sub:2 \n"))
        << result.out;
    EXPECT_FALSE(contains(result.out, "pieces_same=1 calls=2\n")) << "not listed in pieces";
}

TEST(TerminalCalls, TraceDecodesTheExtensions)
{
    TemporaryRoot root;
    make_folder_to_list(root);
    HostResult pipes = run_probe(root, "pipe", { "--trace=pipe,dup2,kill,read_folder" });
    EXPECT_TRUE(contains(pipes.err, "[1] pipe(0x10, O_RDONLY) = -1 EFAULT (Bad address)\n"))
        << pipes.err;
    EXPECT_TRUE(contains(pipes.err, "[1] pipe([3, 4], O_RDONLY) = 0\n")) << pipes.err;
    EXPECT_TRUE(contains(pipes.err, "[1] pipe([3, 4], O_RDONLY|O_NONBLOCK) = 0\n")) << pipes.err;
    HostResult kills = run_probe(root, "kill", { "--trace=kill" });
    EXPECT_TRUE(contains(kills.err, "[1] kill(0, SIGINT) = -1 EINVAL (Invalid argument)\n"))
        << kills.err;
    EXPECT_TRUE(contains(kills.err, "kill(1, SIGKILL) = -1 EPERM (Operation not permitted)\n"))
        << kills.err;
    HostResult folders = run_probe(root, "read-folder", { "--trace=read_folder,dup2" });
    EXPECT_TRUE(contains(folders.err, "[1] read_folder({path=\"/list\", buffer=0x")) << folders.err;
    EXPECT_TRUE(contains(folders.err, ", size=4096, cookie=0}) = ")) << folders.err;
    HostResult dups = run_probe(root, "dup2", { "--trace=dup2" });
    EXPECT_TRUE(contains(dups.err, "[1] dup2(40, 5) = -1 EBADF (Bad fd number)\n")) << dups.err;
}
