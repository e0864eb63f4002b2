// The host kernel seen from the inside: real guest programs make real calls
// through the trap, hostile ones included; the host and the other guests go on.

#include "HostRun.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using test::contains;
using test::HostInTemporaryRoot;
using test::HostResult;
using test::HostRunOptions;
using test::run_host;
using test::TemporaryRoot;

namespace {

HostResult probe(const TemporaryRoot& root, const std::string& mode,
    std::vector<std::string> host_arguments = {})
{
    HostRunOptions options;
    options.root = root.path();
    options.host_arguments = std::move(host_arguments);
    return run_host({ "/tests/kernel_probe", mode }, options);
}

// Runs one probe mode that must end with status 0 and checks that each of
// the given lines (or line beginnings) is in what it printed.
HostResult expect_probe(const std::string& mode, std::initializer_list<const char*> lines,
    std::vector<std::string> host_arguments = {})
{
    TemporaryRoot root;
    HostResult result = probe(root, mode, std::move(host_arguments));
    EXPECT_EQ(result.status, 0) << result.err << result.console;
    for (const char* line : lines)
        EXPECT_TRUE(contains(result.out, line)) << "missing: " << line << "\n" << result.out;
    return result;
}

// What the root's writable part holds (every folder but /bin and /res), as
// the host counts it: regular files and their lengths, no link followed.
struct WritableUsage {
    std::uintmax_t bytes = 0, files = 0;
};

WritableUsage writable_usage(const std::string& root)
{
    namespace fs = std::filesystem;
    WritableUsage usage;
    for (auto entry = fs::recursive_directory_iterator(root);
         entry != fs::recursive_directory_iterator(); ++entry) {
        auto name = entry->path().filename();
        if (entry.depth() == 0 && (name == "bin" || name == "res")) {
            entry.disable_recursion_pending();
        } else if (fs::is_regular_file(entry->symlink_status())) {
            usage.bytes += entry->file_size();
            ++usage.files;
        }
    }
    return usage;
}

} // namespace

TEST(KernelGuest, PathsNeverLeaveTheRoot)
{
    // name=result errno first-byte
    expect_probe("escape",
        { "/../../../../etc/passwd=-1 2 -\n", "../etc/passwd=-1 2 -\n", "/proc/self/maps=-1 2 -\n",
            "/proc/1/root/etc/passwd=-1 2 -\n", "/escape_relative/passwd=-1 2 -\n",
            "/escape_absolute=-1 2 -\n", "/inside_link=0 0 0\n", "/data.txt=0 0 0\n" });
}

TEST(KernelGuest, ExecRunsOnlyGuestExecutables)
{
    HostResult result = expect_probe("exec",
        { "/host_binary=-1 8\n", "/script.sh=-1 8\n", "/missing=-1 2\n", "/bin=-1 13\n",
            "/data.txt=-1 8\n", "/big_image=-1 12\n" });
    EXPECT_FALSE(contains(result.out + result.err, "escaped"));
}

TEST(KernelGuest, ExecVectorsPastTheLimitAreRefused)
{
    // Within the limit the exec goes on to look for the program (missing).
    expect_probe("exec-vector-limit",
        { "at_limit=-1 2\n", "at_limit_then_more=-1 14\n", "past_limit=-1 14\n",
            "past_limit_then_more=-1 14\n" });
}

TEST(KernelGuest, BadPointersAnswerBadAddress)
{
    expect_probe("bad-pointers",
        { "write=-1 14", "open=-1 14", "gettimeofday=-1 14", "select=-14 ", "mmap=-14 ",
            "execve=-14 ", "get_arguments=-14 ", "read_file_bad=-1 14", "read_file_good=4 0",
            "read_file_good_bytes=0123\n" });
}

TEST(KernelGuest, SystemFilesAreReadOnlyAndTmpIsWritable)
{
    TemporaryRoot root;
    std::filesystem::create_directories(root.path() + "/res/fonts");
    std::filesystem::create_directories(root.path() + "/tmp");
    root.write_file("bin/tool", "program", 0755);
    root.write_file("res/fonts/probe.font", std::string(4096, 'F'));
    root.symlink("bin_link", "bin");
    root.symlink("font_link", "/res/fonts/probe.font");
    root.symlink("tmp/dangling", "/bin/created_through_link");

    HostResult result = probe(root, "read-only-system");
    ASSERT_EQ(result.status, 0) << result.err << result.console;
    // name=result errno: 30 "Read-only filesystem"
    for (const char* line : { "bin_write=-1 30\n", "bin_read_write=-1 30\n",
             "bin_truncate_read_only=-1 30\n", "bin_create=-1 30\n", "bin_append=-1 30\n",
             "res_truncate=-1 30\n", "res_create=-1 30\n", "res_folder_create=-1 30\n",
             "dot_dot=-1 30\n", "double_slash=-1 30\n", "relative=-1 30\n",
             "link_to_folder=-1 30\n", "link_to_file=-1 30\n", "dangling_link_create=-1 17\n",
             "missing_folder_create=-1 2\n", "bin_read=0 ", "tmp_create=0 ", "tmp_rewrite=0 ",
             "bin_tool_bytes=program tmp_bytes=written mapped_font_byte=F\n" })
        EXPECT_TRUE(contains(result.out, line)) << "missing: " << line << "\n" << result.out;
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/bin/new"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/bin/created_through_link"));
    EXPECT_EQ(std::filesystem::file_size(root.path() + "/res/fonts/probe.font"), 4096u);
}

TEST(KernelGuest, LongPathsAndNamesAnswerNameTooLong)
{
    // 34 "Name too long"
    expect_probe("long-names",
        { "open_4095=0 0\n", "open_4096=-1 34\n", "open_4097=-1 34\n", "open_10000=-1 34\n",
            "exec_4096=-1 34\n", "name_255=0 0\n", "name_256=-1 34\n", "name_599=-1 34\n" });
}

TEST(KernelGuest, RegionsPerProcessAreBounded)
{
    // 1024 in all: the malloc pool and a three-page region come first.
    expect_probe("many-regions",
        { "made=1022 named=1022 errno=12\n", "split_when_full=-1 12\n", "unmap_one=0 0\n",
            "split_after_room=0 0\n", "map_when_full_again=-1 12\n" });
}

TEST(KernelGuest, HeldStoresGoWithTheirWindowsAndFilesKeepToTheirShare)
{
    // 180 descriptors: 128 stay the host's, a quarter of the rest (13) may
    // be stores, and guests' files may hold 39, the three standard ones
    // among them; past that an open answers 23 "File table overflow".
    HostInTemporaryRoot host;
    host.options.descriptor_limit = 180;
    HostResult result = host.run({ "/tests/kernel_probe", "store-loop" });
    EXPECT_EQ(result.status, 0) << result.err << result.console;
    EXPECT_TRUE(contains(result.out, "loop_failures=0 first_errno=0\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "opened=36 errno=23\n")) << result.out;
}

TEST(KernelGuest, LinuxLoadsTheExecutableTheHostChecked)
{
    // A guest rewrites an executable in /tmp between the host's check and
    // Linux's load: the load must still be of what was checked.
    TemporaryRoot root;
    std::filesystem::create_directories(root.path() + "/tmp");
    root.write_file("tmp/swap", test::tiny_i386_executable(0x08048000, 0, 4096), 0755);
    HostResult result = probe(root, "exec-swap");
    EXPECT_EQ(result.status, 0) << result.err << result.console;
    EXPECT_TRUE(contains(result.out, "swap host_program=0\n")) << result.out << result.console;
    EXPECT_TRUE(contains(result.out, "other=0\n")) << result.out << result.console;
}

TEST(KernelGuest, WritesAndFilesPastTheBudgetAnswerNoSpaceAndEveryGuestGoesOn)
{
    // Forwarded writes (--trap=patch) are counted as trapped ones are.
    for (const char* trap : { "--trap=ptrace", "--trap=seccomp", "--trap=patch" }) {
        TemporaryRoot root;
        std::filesystem::create_directories(root.path() + "/tmp");
        WritableUsage before = writable_usage(root.path());
        std::string budget
            = std::to_string(before.bytes + 100000) + "," + std::to_string(before.files + 6);
        HostResult result
            = probe(root, "write-budget", { trap, "--write-budget", budget, "--trace-failed" });
        ASSERT_EQ(result.status, 0) << trap << result.err << result.console;
        // name=result errno: 28 "No space left on device"
        for (const char* line : { "short_write=10000 filled=100000\n", "past_budget=-1 28\n",
                 "child_shared_write=-1 28\n", "child_create=0 ", "child_other_write=-1 28\n",
                 "child_read=1 0\n", "other_program=5\n", "rewrite_after_truncate=30000 0\n",
                 "hole_past_budget=-1 28\n", "hole_within_budget=1 0\n", "created=4 errno=28\n",
                 "existing_with_create=0 " })
            EXPECT_TRUE(contains(result.out, line)) << trap << " missing: " << line << "\n"
                                                    << result.out;
        EXPECT_TRUE(contains(result.err, ", 1) = -1 ENOSPC (No space left on device)\n"))
            << trap << result.err;
        EXPECT_TRUE(contains(result.err, "open(\"/tmp/n04\", O_WRONLY|O_CREAT, 0644) = -1 ENOSPC"))
            << trap << result.err;
        // The file holds the rewrite and the hole before the last byte.
        EXPECT_EQ(std::filesystem::file_size(root.path() + "/tmp/fill"), 30001u) << trap;
        WritableUsage after = writable_usage(root.path());
        EXPECT_EQ(after.files, before.files + 6) << trap;
        EXPECT_EQ(after.bytes, before.bytes + 30001) << trap;
    }
}

TEST(KernelGuest, TheDefaultBudgetCountsWhatEarlierRunsLeft)
{
    // 64 MiB and 1024 files, what the root holds already among them.
    TemporaryRoot root;
    std::filesystem::create_directories(root.path() + "/tmp");
    WritableUsage before = writable_usage(root.path());
    HostResult filled = probe(root, "fill-writable");
    ASSERT_EQ(filled.status, 0) << filled.err << filled.console;
    EXPECT_TRUE(
        contains(filled.out, "bytes=" + std::to_string((64u << 20) - before.bytes) + " errno=28\n"))
        << filled.out;
    EXPECT_TRUE(
        contains(filled.out, "files=" + std::to_string(1024 - before.files - 1) + " errno=28\n"))
        << filled.out;

    // The next run finds the area full and says so; guests that add nothing
    // work as before, with nothing removed.
    HostResult again = probe(root, "fill-writable");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "bytes=0 errno=28\nfiles=0 errno=28\n")) << again.out;
    EXPECT_TRUE(
        contains(again.err, "already holds " + std::to_string(64u << 20) + " bytes in 1024 files"))
        << again.err;
    HostResult reader = probe(root, "bad-pointers");
    EXPECT_EQ(reader.status, 0) << reader.err;
    EXPECT_TRUE(contains(reader.out, "read_file_good_bytes=0123\n")) << reader.out;
}

TEST(KernelGuest, ForkPastTheLimitAnswersTryAgain)
{
    expect_probe("fork-limit", { "made=5 errno=11 reaped=5\n" }, { "--max-processes", "6" });
}

TEST(KernelGuest, ForksAtTheSameMomentStayWithinTheLimit)
{
    // The first program and its 12 children leave room for 3 more.
    HostInTemporaryRoot host;
    host.options.host_arguments = { "--max-processes", "16" };
    HostResult result = host.run({ "/tests/kernel_probe", "fork-storm", "12" });
    ASSERT_EQ(result.status, 0) << result.err;
    auto at = result.out.find("grandchildren=");
    ASSERT_NE(at, std::string::npos) << result.out;
    int grandchildren = std::stoi(result.out.substr(at + 14));
    EXPECT_GE(grandchildren, 1) << result.out;
    EXPECT_LE(grandchildren, 3) << result.out;
}

TEST(KernelGuest, SignalActionRefusedForABadPointerChangesNothing)
{
    expect_probe("sigaction-pointers",
        { "bad_old=-14 ", "query=0 ", "still_default=1\n", "bad_new=-14 ", "install=0 ",
            "query_again=0 ", "installed=1\n" });
}

TEST(KernelGuest, HostAreaCannotBeWrittenOrUnmappedByTheGuest)
{
    expect_probe("host-area",
        { "found=1 ", "read_into_area=-1 14\n", "unmap_area=-1 22\n", "unmap_input=-1 22\n",
            "writer_signal=11 intact=1\n" });
}

TEST(KernelGuest, BackingStoresAreNotInheritedAcrossFork)
{
    expect_probe("store-not-inherited", { "store=0 0\n", "child_signal=11 parent_pixel_kept=1\n" });
}

TEST(KernelGuest, ProgramsLinuxCannotLoadEndWithTheSignalReported)
{
    // The segment's file offset and address disagree within the page: the
    // host's check lets it through, Linux fails to map it.
    HostInTemporaryRoot host;
    host.root.write_file("bad_segment", test::tiny_i386_executable(0x08048000, 1, 4096), 0755);
    HostResult result = host.run({ "/bad_segment" });
    EXPECT_EQ(result.status, 128 + 11) << result.err;
    EXPECT_TRUE(contains(result.console,
        "ended by signal 11 (Segmentation fault) before its first instruction: Linux could not "
        "load the program"))
        << result.console;

    // Loaded segments past the budget are refused before Linux sees them.
    HostResult big = host.run({ "/big_image" });
    EXPECT_NE(big.status, 0);
    EXPECT_TRUE(contains(big.err, "loaded segments take more than 256 MiB")) << big.err;
}

TEST(KernelGuest, FaultingGuestIsEndedAndReported)
{
    TemporaryRoot root;
    HostResult alone = probe(root, "null");
    EXPECT_EQ(alone.status, 128 + 11);
    EXPECT_TRUE(contains(alone.console, "process 1 (/tests/kernel_probe) ended by signal 11"))
        << alone.console;
    EXPECT_TRUE(contains(alone.console, "address 0x00000000")) << alone.console;

    // Its parent goes on and learns how the child ended.
    HostResult parent = probe(root, "fault-in-child");
    ASSERT_EQ(parent.status, 0) << parent.err;
    EXPECT_TRUE(contains(parent.out, "same=1 signal=11\n")) << parent.out;
    EXPECT_TRUE(contains(parent.console, "process 2 (/tests/kernel_probe) ended by signal 11"))
        << parent.console;
}

TEST(KernelGuest, ForkAnswersEvenWhenTheChildHasAlreadyEnded)
{
    expect_probe("fork-race", { "good=300 of 300\n" });
}

TEST(KernelGuest, SigchldRunsTheHandlerAndInterruptsTheWait)
{
    expect_probe("sigchld",
        { "old_first=1 old_second_is_handler=1\n", "signals=2 interrupted=2 first=1 second=1\n",
            "waitpid_none_left=-1 10\n" });
}

TEST(KernelGuest, HandlersNeverRunInsideCallsTheHostSetUp)
{
    expect_probe("sigchld-during-host-calls", { "reaped=20 handler_failures=0 call_failures=0\n" });
}

TEST(KernelGuest, WaitpidReapsZombiesWithTheirStatus)
{
    expect_probe("waitpid",
        { "wnohang_running_or_reaped=1 ", "reaped=1 status=0 code=7\n", "again=-1 10\n",
            "bad_status_pointer=-14 ", "still_reapable=1 " });
}

TEST(KernelGuest, WaitpidOfANamedChildWaitsForThatOne)
{
    expect_probe("waitpid-named-child", { "first_reaped=1 code=1\n", "second_reaped=1 code=2\n" });
}

TEST(KernelGuest, SelectWaitsUntilTheTimeOfDayLimit)
{
    expect_probe("select-timeout",
        { "waited_enough=1\n", "past_limit=0 0\n", "bad_limit=-1 22\n", "negative_seconds=-1 22\n",
            "negative_microseconds=-1 22\n", "closed_fd=-1 9\n" });
}

TEST(KernelGuest, ArgumentsAndEnvironmentAreTheExecs)
{
    HostInTemporaryRoot host;
    HostResult plain = host.run({ "/tests/kernel_probe", "arguments", "two words" });
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(
        plain.out, "argc=3\nargv[0]=/tests/kernel_probe\nargv[1]=arguments\nargv[2]=two words\n");

    host.options.host_arguments = { "--env", "COLOR=blue" };
    HostResult with_environment = host.run({ "/tests/kernel_probe", "arguments" });
    EXPECT_TRUE(contains(with_environment.out, "env=COLOR=blue\n")) << with_environment.out;
}

TEST(KernelGuest, MemoryMappingsAreBoundedAndChecked)
{
    expect_probe("memory",
        { "anonymous_positive=1 0", "name=0 0", "name_unknown=-1 22", "exec_prot=-1 22",
            "huge=-1 12", "file_one_page=1 0", "file_bytes=01 zero_tail=1", "file_past_end=-1 22",
            "file_writable=-1 13", "unmap_foreign=-1 22", "unmap_own=0 0" });
}

TEST(KernelGuest, MappedFilesOfTheWritablePartKeepTheirBytesWhenTruncated)
{
    // Another guest truncating a mapped file in /tmp must not make its
    // reader fault: each case ends with the bytes as they were mapped.
    TemporaryRoot root;
    std::filesystem::create_directories(root.path() + "/tmp");
    HostResult result = probe(root, "map-truncated");
    EXPECT_EQ(result.status, 0) << result.out << result.err << result.console;
    for (const char* name :
        { "shared_by_self", "private_by_self", "shared_by_child", "private_by_child" }) {
        std::string line = std::string("/tmp/") + name + " kept=1 zero_tail=1\n";
        EXPECT_TRUE(contains(result.out, line)) << "missing: " << line << "\n" << result.out;
    }
}

TEST(KernelGuest, SystemFilesAreMappedThemselvesAndWritableOnesAsACopy)
{
    // Seen from outside, in the guest's own list of mappings: a file of
    // /res is mapped as the file itself (no copy), one of /tmp as a copy.
    TemporaryRoot root;
    std::filesystem::create_directories(root.path() + "/res/fonts");
    std::filesystem::create_directories(root.path() + "/tmp");
    root.write_file("res/fonts/probe.font", std::string(4096, 'F'));
    std::string system_file = root.path() + "/res/fonts/probe.font";
    std::string writable_file = root.path() + "/tmp/saved.font";
    std::string guest_maps;
    std::thread looker([&] {
        for (int i = 0; i < 1000 && !std::filesystem::exists(root.path() + "/tmp/mapped"); ++i)
            usleep(10000);
        for (auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream maps(entry.path() / "maps");
            std::stringstream text;
            text << maps.rdbuf();
            if (contains(text.str(), system_file))
                guest_maps = text.str();
        }
        root.write_file("tmp/looked", "");
    });
    HostResult result = probe(root, "map-kinds");
    looker.join();
    EXPECT_EQ(result.status, 0) << result.err << result.console;
    EXPECT_TRUE(contains(result.out, "system_byte=F writable_byte=s\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "looked=1 ")) << result.out;
    ASSERT_FALSE(guest_maps.empty()) << "no process maps " << system_file;
    EXPECT_FALSE(contains(guest_maps, writable_file)) << guest_maps;
    EXPECT_TRUE(contains(guest_maps, "/memfd:guest file mapping")) << guest_maps;
}

TEST(KernelGuest, OnlyTheTablesCallsExist)
{
    expect_probe("unknown-calls",
        { "unknown_99=-38 ", "number_all_ones=-38 ", "linux_exit_number=-38 ",
            "sigreturn_outside_trampoline=-38 " });
}

// The probe's trap for re-issued calls, and what it may be rewritten into.
constexpr unsigned char race_trap[2] = { 0xcd, 0x80 }; // int 0x80 (then ret)
constexpr unsigned char race_jump[2] = { 0xeb, 0x0e }; // jmp to offset 16
constexpr unsigned char race_code[56] = {
    0xcd, 0x80, 0xc3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // int 0x80; ret
    0xe8, 0, 0, 0, 0, // call next
    0x59, // next: pop ecx
    0x83, 0xc1, 0x1b, // add ecx, message - next
    0xb8, 4, 0, 0, 0, // mov eax, 4 (Linux write)
    0xbb, 1, 0, 0, 0, // mov ebx, 1
    0xba, 8, 0, 0, 0, // mov edx, 8
    0xcd, 0x80, // int 0x80
    0xc3, 0, 0, 0, 0, 0, // ret (when reached straight, not through the host)
    'e', 's', 'c', 'a', 'p', 'e', 'd', '\n', // message
};

TEST(KernelGuest, ReissuedCallsRunOnlyTheTrapTheHostChecked)
{
    // The trap of the guest's re-issued calls lies in its mapping of a
    // system file, which this test keeps rewriting into a jump to a Linux
    // write of its own: the guest is ended when it gets there, and the
    // write never happens.
    TemporaryRoot root;
    std::filesystem::create_directories(root.path() + "/bin");
    root.write_file(
        "bin/race_code", std::string(reinterpret_cast<const char*>(race_code), sizeof race_code));
    std::atomic<bool> ended = false;
    std::thread rewriter([&] {
        std::string started = root.path() + "/race_started";
        while (!ended && !std::filesystem::exists(started))
            usleep(1000);
        int fd = open((root.path() + "/bin/race_code").c_str(), O_WRONLY | O_CLOEXEC);
        for (unsigned i = 0; !ended; ++i)
            pwrite(fd, i % 2 ? race_trap : race_jump, 2, 0);
        pwrite(fd, race_trap, 2, 0);
        close(fd);
    });
    HostResult result = probe(root, "reissue-race", { "--end-with-first" });
    ended = true;
    rewriter.join();
    EXPECT_TRUE(contains(result.out, "getpid_through_mapping=1 0\n")) << result.out;
    EXPECT_FALSE(contains(result.out, "escaped\n")) << result.out;
    EXPECT_EQ(result.status, 128 + 31) << result.out << result.err;
    EXPECT_TRUE(contains(result.console, "made a call of its own inside one the host set up"))
        << result.console;
}

TEST(KernelGuest, LeavingThirtyTwoBitModeEndsTheGuest)
{
    TemporaryRoot root;
    HostResult result = probe(root, "leave-32bit-mode");
    EXPECT_EQ(result.status, 128 + 31) << result.out << result.err;
    EXPECT_TRUE(contains(result.console, "made a call outside 32-bit mode")) << result.console;
}

TEST(KernelGuest, ChildrenLeavingThirtyTwoBitModeAreEndedUnderEveryTrapMode)
{
    // Under seccomp the filter, inherited across fork and exec, ends the
    // 64-bit call before any stop; the host ends the int 0x80 made from
    // 64-bit code. Under ptrace the host ends both.
    for (const char* trap : { "--trap=ptrace", "--trap=seccomp", "--trap=patch" }) {
        TemporaryRoot root;
        HostResult result = probe(root, "children-leave-32bit-mode", { trap });
        EXPECT_EQ(result.status, 0) << trap << result.out << result.err;
        EXPECT_TRUE(contains(result.out, "forked_child=31 0\n")) << trap << result.out;
        EXPECT_TRUE(contains(result.out, "executed_child=31 0\n")) << trap << result.out;
        size_t first = result.console.find("made a call outside 32-bit mode");
        EXPECT_NE(first, std::string::npos) << trap << result.console;
        EXPECT_NE(
            result.console.find("made a call outside 32-bit mode", first + 1), std::string::npos)
            << trap << result.console;
    }
}

TEST(KernelGuest, EventDeviceIsPerProcessAndCloseOnExec)
{
    expect_probe("devices",
        { "events_open=1 0", "events_read_empty=0 0", "events_isatty=0 25", "events_write=-1 9",
            "dev_null=-1 2", "isatty_bad=0 9", "after_exec_close=-1 9" });
}

TEST(KernelGuest, BackingStoreIsMappedAfreshAfterExec)
{
    // What the first program painted is what the exec'd one finds there.
    expect_probe("store-across-exec",
        { "store_before_exec=0 0\n", "store_after_exec=0 0\n", "same_store_pixels=1\n" });
}

TEST(KernelGuest, BackingStoresCannotBeUnmappedByTheGuest)
{
    expect_probe(
        "store-unmap", { "unmap_store=-1 22\n", "store_again=0 0\n", "store_writable=1\n" });
}

TEST(KernelGuest, ExitStatusIsTheFirstProgramsAndTraceShowsCalls)
{
    HostInTemporaryRoot host;
    for (int status : { 0, 1, 7, 253, 254 }) {
        HostResult result = host.run({ "/tests/kernel_probe", "exit", std::to_string(status) });
        EXPECT_EQ(result.status, status);
    }
    host.options.host_arguments = { "--trace" };
    HostResult traced = host.run({ "/tests/kernel_probe", "exit", "3" });
    EXPECT_TRUE(contains(traced.err, "[1] get_arguments(0x")) << traced.err;
    EXPECT_TRUE(contains(traced.err, "[1] exit(3) = ?")) << traced.err;
    EXPECT_TRUE(contains(traced.err, "set_mmap_name(0x")) << traced.err;
    EXPECT_TRUE(contains(traced.err, "\"malloc pool\") = 0")) << traced.err;
}

TEST(KernelGuest, BadHostInputGetsOneClearLine)
{
    HostInTemporaryRoot host;
    HostResult missing = host.run({ "/tests/nothing_here" });
    EXPECT_NE(missing.status, 0);
    EXPECT_TRUE(contains(missing.err, "/tests/nothing_here: No such file or directory"))
        << missing.err;

    HostResult host_binary = host.run({ "/host_binary" });
    EXPECT_NE(host_binary.status, 0);
    EXPECT_TRUE(contains(host_binary.err, "not a guest executable")) << host_binary.err;

    host.options.root = host.root.path() + "/no_such_folder";
    HostResult no_root = host.run({ "/tests/kernel_probe" });
    EXPECT_NE(no_root.status, 0);
    EXPECT_TRUE(contains(no_root.err, "does not exist")) << no_root.err;
}

TEST(KernelGuest, NothingLinuxReadsForTheHostCanBeChangedByAnotherGuest)
{
    // A host file outside the root, which the racer names in place of what
    // the host wrote: a mapping of it starts with '#', an exec of it runs a
    // host program.
    HostInTemporaryRoot host;
    std::string host_file = host.root.path() + ".outside";
    {
        std::ofstream out(host_file);
        out << "#!/bin/sh\necho escaped\n";
    }
    chmod(host_file.c_str(), 0755);
    host.options.host_arguments = { "--no-pin" };
    HostResult result = host.run({ "/tests/kernel_probe", "reissue-escape", host_file, "200" });
    unlink(host_file.c_str());
    EXPECT_EQ(result.status, 0) << result.err;
    // Nothing escaped, and the race happened: the racer rewrote its places
    // many times, and signals came while the guest was in the raced calls.
    for (const char* kind : { "file", "store", "sigaction" }) {
        std::smatch match;
        std::regex row(std::string("escaped_") + kind
            + R"(=(\d+) of 200 racer_writes=(\d+) during_calls=(\d+)\n)");
        ASSERT_TRUE(std::regex_search(result.out, match, row)) << kind << "\n" << result.out;
        EXPECT_EQ(std::stoi(match[1]), 0) << kind;
        EXPECT_GT(std::stoi(match[2]), 20) << kind;
        EXPECT_GT(std::stoi(match[3]), 0) << kind;
    }
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        result.out, match, std::regex(R"(escaped_exec=(\d+) of 20 exec_racers_ended=(\d+)\n)")))
        << result.out;
    EXPECT_EQ(std::stoi(match[1]), 0);
    EXPECT_EQ(std::stoi(match[2]), 20 * 16);
    EXPECT_FALSE(contains(result.out, "_failed")) << result.out;
    EXPECT_FALSE(contains(result.out, "\nescaped\n")) << result.out;
    EXPECT_FALSE(contains(result.console, "outside 32-bit mode")) << result.console;
}

TEST(KernelGuest, MissingStandardDescriptorsAreNullDevicesForGuests)
{
    // Started with no standard input and no standard error, the host must
    // not hand its own files to the guest as descriptors 0 and 2.
    HostInTemporaryRoot host;
    host.options.closed_descriptors = { 0, 2 };
    HostResult result = host.run({ "/tests/kernel_probe", "standard-descriptors" });
    EXPECT_EQ(result.status, 0) << result.console;
    EXPECT_TRUE(contains(result.out, "stdin_read=0 ")) << result.out;
    EXPECT_TRUE(contains(result.out, "stderr_write=2 ")) << result.out;
}

// The start of what the flood-output child prints: 64 KiB blocks of the
// alphabet over and over.
bool is_flood_output(const std::string& out)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != char('a' + i % 65536 % 26))
            return false;
    return true;
}

TEST(KernelGuest, ConsoleLinesOfProcessesPrintingAtOnceNeverMix)
{
    HostInTemporaryRoot host;
    HostResult result = host.run({ "/tests/kernel_probe", "console-lines" });
    ASSERT_EQ(result.status, 0) << result.console;
    std::vector<std::string> lines;
    std::istringstream in(result.console);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Every line of both children whole, each child's in its order.
    std::regex child_line(R"(child ([01]) says line (\d+) of the console)");
    int next[2] = { 0, 0 };
    std::size_t i = 0;
    for (; i < lines.size() && (next[0] < 60 || next[1] < 60); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, child_line))
            << "line " << i << ": " << lines[i] << "\n"
            << result.console;
        int child = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[child]++);
    }
    // The prompt showed while its process waited; a line cut short by the
    // end of its process is shown, and the next starts on its own line.
    std::vector<std::string> rest(lines.begin() + long(i), lines.end());
    EXPECT_EQ(rest,
        (std::vector<std::string> { "prompt> ", "parent line", "answer", "last words", "after" }))
        << result.console;
}

TEST(KernelGuest, OutputNobodyReadsNeverStopsTheHost)
{
    // The host's stdout is a pipe nobody drains: a guest filling it waits in
    // its own call, and the other guests and the host go on.
    HostInTemporaryRoot host;
    host.options.host_arguments = { "--end-with-first" };
    host.options.read_out_after_exit = true;
    host.options.timeout_ms = 20000;
    HostResult result = host.run({ "/tests/kernel_probe", "flood-output", "4096" });
    ASSERT_FALSE(result.timed_out) << "the host froze on its output";
    EXPECT_EQ(result.status, 0) << result.console;
    EXPECT_TRUE(contains(result.console, "parent-alive")) << result.console;
    EXPECT_FALSE(result.out.empty());
    EXPECT_LT(result.out.size(), std::size_t(4096) * 1024);
    EXPECT_TRUE(is_flood_output(result.out)) << "starts as the guest wrote it";
}

TEST(KernelGuest, ASlowReaderGetsEveryByteInOrder)
{
    // Past the host's bound the writer waits rather than losing bytes.
    HostInTemporaryRoot host;
    host.options.read_out_delay_ms = 1500;
    HostResult result = host.run({ "/tests/kernel_probe", "flood-output", "3072", "wait" });
    EXPECT_EQ(result.status, 0) << result.console;
    EXPECT_TRUE(contains(result.console, "parent-alive")) << result.console;
    EXPECT_TRUE(contains(result.console, "child-status=0")) << result.console;
    EXPECT_EQ(result.out.size(), std::size_t(3072) * 1024);
    EXPECT_TRUE(is_flood_output(result.out));
}
