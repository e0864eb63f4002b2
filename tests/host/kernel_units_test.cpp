// The kernel's pieces that need no guest: error translation, paths, the
// executable check, the descriptor table and guest memory access.

#include "ChildGroup.h"
#include "abi/syscall_table.h"
#include "common/Expected.h"
#include "common/ThreadOwner.h"
#include "kernel/calls/CallTable.h"
#include "kernel/calls/LinuxErrors.h"
#include "kernel/files/Console.h"
#include "kernel/files/FileSnapshot.h"
#include "kernel/files/GuiEventDevice.h"
#include "kernel/files/OpenFile.h"
#include "kernel/files/Output.h"
#include "kernel/files/RootFs.h"
#include "kernel/files/WritableBudget.h"
#include "kernel/process/ElfCheck.h"
#include "kernel/process/GuestMemory.h"
#include "kernel/process/RegionTable.h"
#include "observers/SyscallTrace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace spawn::kernel;

TEST(LinuxErrors, LinuxErrorsTranslateThroughTheirPosixMeaning)
{
    struct {
        int linux_errno;
        int system_code;
    } cases[] = {
        { 0, 0 },
        { EPERM, 1 },
        { ENOENT, 2 },
        { EINTR, 4 },
        { ENOEXEC, 8 },
        { EBADF, 9 },
        { ECHILD, 10 },
        { EAGAIN, 11 },
        { ENOMEM, 12 },
        { EACCES, 13 },
        { EFAULT, 14 },
        { EEXIST, 17 },
        { ENOTDIR, 20 },
        { EISDIR, 21 },
        { EINVAL, 22 },
        { EMFILE, 24 },
        { ENOTTY, 25 },
        { ESPIPE, 29 },
        { EPIPE, 32 },
        { ERANGE, 33 },
        { ENAMETOOLONG, 34 },
        { ELOOP, 35 },
        { EOVERFLOW, 36 },
        { ENOTSUP, 37 },
        { ENOSYS, 38 },
        { EAFNOSUPPORT, 40 },
        { ENOTEMPTY, 44 },
        // No row of their own: the nearest meaning.
        { EDQUOT, 28 },
        { ENOBUFS, 12 },
        { ECONNRESET, 32 },
        { EHOSTUNREACH, 5 },
    };
    for (auto& c : cases)
        EXPECT_EQ(system_error_from_linux(c.linux_errno), c.system_code) << strerror(c.linux_errno);
    EXPECT_STREQ(system_error_text(9), "Bad fd number");
    EXPECT_STREQ(system_error_text(43), "Bad backing store ID");
    EXPECT_STREQ(system_error_text(45), "Unknown error");
}

TEST(RootFs, GuestPathsNormalizeLexically)
{
    struct {
        const char* path;
        const char* normalized;
    } cases[] = {
        { "/dev/gui_events", "/dev/gui_events" },
        { "/dev/./gui_events", "/dev/gui_events" },
        { "//dev//gui_events/", "/dev/gui_events" },
        { "/../../dev/gui_events", "/dev/gui_events" },
        { "dev/x/../gui_events", "/dev/gui_events" },
        { "", "/" },
        { "/..", "/" },
    };
    for (auto& c : cases)
        EXPECT_EQ(normalize_guest_path(c.path), c.normalized) << c.path;
}

TEST(WritableBudget, WritesGetWhatFitsAndAHoleCountsAsWritten)
{
    // A budget of 1000 bytes, `used` of them taken.
    struct {
        uint64_t used, size, position, count, room;
    } cases[] = {
        { 0, 0, 0, 100, 100 },
        { 900, 100, 100, 100, 100 }, // exactly what is left
        { 950, 100, 100, 100, 50 }, // what fits, as on a full disk
        { 1000, 100, 100, 1, 0 },
        { 1000, 100, 0, 100, 100 }, // rewriting in place takes nothing
        { 1000, 100, 50, 100, 50 }, // the part within the file
        { 500, 100, 600, 1, 0 }, // the hole alone takes all that is left
        { 500, 100, 599, 10, 1 },
        { 1500, 0, 0, 1, 0 }, // past the budget at start
        { 0, 0, uint64_t(1) << 63, 1, 0 }, // far away: no wrap-around
        { 0, 0, 0, 0, 0 },
    };
    for (auto& c : cases) {
        WritableBudget budget({ 1000, 10 }, { c.used, 0, true });
        EXPECT_EQ(budget.room_for_write(c.size, c.position, c.count), c.room)
            << "used " << c.used << ", size " << c.size << ", at " << c.position << ", " << c.count
            << " bytes";
    }
}

TEST(WritableBudget, TruncationGivesBytesBackAndFilesOnlyAddUp)
{
    WritableBudget budget({ 1000, 2 }, { 300, 1, true });
    budget.resized(0, 700);
    EXPECT_EQ(budget.bytes_used(), 1000u);
    EXPECT_EQ(budget.room_for_write(700, 700, 1), 0u);
    budget.resized(700, 0);
    EXPECT_EQ(budget.bytes_used(), 300u);
    budget.resized(500, 0); // more than was counted: none below zero
    EXPECT_EQ(budget.bytes_used(), 0u);
    EXPECT_TRUE(budget.has_room_for_file());
    budget.file_created();
    EXPECT_FALSE(budget.has_room_for_file());

    // A walk that stopped early: the area is taken as full.
    WritableBudget unknown({ 1000, 2 }, { 10, 3, false });
    EXPECT_EQ(unknown.bytes_used(), 1000u);
    EXPECT_FALSE(unknown.has_room_for_file());
    EXPECT_EQ(unknown.room_for_write(0, 0, 1), 0u);
}

TEST(WritableBudget, TheWalkCountsFilesOutsideTheSystemsFoldersAndFollowsNoLink)
{
    namespace fs = std::filesystem;
    char path[] = "/tmp/writable-walk-XXXXXX";
    ASSERT_TRUE(mkdtemp(path));
    fs::path root = path;
    auto write = [&](const char* relative, size_t length) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << std::string(length, 'x');
    };
    write("bin/tool", 5);
    write("res/fonts/system.font", 7);
    write("tmp/a", 3);
    write("tmp/deep/bin/b", 4); // only the root's own bin is skipped
    write("data", 0);
    fs::create_symlink("/etc/passwd", root / "tmp/link");
    fs::create_symlink("/etc", root / "tmp/folder_link");
    fs::create_symlink("bin", root / "bin_link");
    const char* skipped[] = { "bin", "res" };
    int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);

    WritableUsage usage = measure_writable_files(fd, skipped, 1024);
    EXPECT_TRUE(usage.complete);
    EXPECT_EQ(usage.files, 3u);
    EXPECT_EQ(usage.bytes, 7u);
    EXPECT_FALSE(measure_writable_files(fd, skipped, 2).complete);

    // Folders deeper than the walk goes: not counted, so taken as full.
    fs::path deep = root / "tmp";
    for (int i = 0; i < 40; ++i)
        deep /= "d";
    fs::create_directories(deep);
    EXPECT_FALSE(measure_writable_files(fd, skipped, 1024).complete);
    close(fd);
    fs::remove_all(root);
}

TEST(FileSnapshot, CopiesAtMostTheAskedPartAndCannotChange)
{
    // A file of 3 pages and 100 bytes; each case: from where, how much,
    // and what the copy holds (never more than asked, less where it ends).
    int file = memfd_create("snapshot source", MFD_CLOEXEC);
    std::string content(3 * 4096 + 100, 0);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 26);
    ASSERT_EQ(write(file, content.data(), content.size()), ssize_t(content.size()));
    const struct {
        uint64_t offset, length, copied;
    } cases[] = {
        { 0, content.size(), content.size() }, { 0, 4096, 4096 }, { 4096, 8192, 8192 },
        { 3 * 4096, 4096, 100 }, // the file ends first
        { 0, 1ull << 40, content.size() }, { 8 * 4096, 4096, 0 }, // past the end
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        int error = 0;
        auto snapshot = FileSnapshot::take(file, c.offset, c.length, &error);
        ASSERT_TRUE(snapshot) << strerror(error);
        EXPECT_EQ(snapshot->length(), c.copied);
        std::string copy(c.copied, 0);
        EXPECT_EQ(pread(snapshot->fd(), copy.data(), copy.size(), 0), ssize_t(c.copied));
        EXPECT_EQ(copy, content.substr(std::min<uint64_t>(c.offset, content.size()), c.copied));
        // Sealed: it neither shrinks, grows nor takes a write.
        if (c.copied)
            EXPECT_EQ(ftruncate(snapshot->fd(), 0), -1);
        EXPECT_EQ(ftruncate(snapshot->fd(), off_t(c.copied + 4096)), -1);
        EXPECT_EQ(pwrite(snapshot->fd(), "x", 1, 0), -1);
        EXPECT_EQ(fcntl(snapshot->fd(), F_GET_SEALS) & F_SEAL_SEAL, F_SEAL_SEAL);
    }
    close(file);
}

TEST(ElfCheck, OnlyStaticI386ExecutablesPass)
{
    auto check = [](const char* path) {
        int fd = open(path, O_RDONLY);
        auto result = check_guest_executable(fd);
        close(fd);
        return result ? 0 : -result.error().errno_number();
    };
    EXPECT_EQ(check(SPAWN_ROOT_DIR "/tests/kernel_probe"), 0);
    EXPECT_EQ(check("/bin/true"), -ENOEXEC); // a host program
    EXPECT_EQ(check(SPAWN_ROOT_DIR "/../CMakeCache.txt"), -ENOEXEC); // text
    EXPECT_EQ(check(SPAWN_ROOT_DIR "/bin"), -EACCES); // a folder

    // A 32-bit executable that wants a dynamic loader is not one of ours.
    char path[] = "/tmp/spawnhost-elf-XXXXXX";
    int fd = mkstemp(path);
    int source = open(SPAWN_ROOT_DIR "/tests/kernel_probe", O_RDONLY);
    char header[52 + 32];
    ASSERT_EQ(pread(source, header, sizeof header, 0), ssize_t(sizeof header));
    close(source);
    uint32_t program_header_offset = 52;
    memcpy(header + 28, &program_header_offset, 4);
    uint16_t one = 1;
    memcpy(header + 44, &one, 2);
    uint32_t interpreter = 3; // PT_INTERP
    memcpy(header + 52, &interpreter, 4);
    ASSERT_EQ(write(fd, header, sizeof header), ssize_t(sizeof header));
    EXPECT_EQ(check_guest_executable(fd).error().errno_number(), ENOEXEC);
    close(fd);
    unlink(path);
}

TEST(CallTable, EveryListedCallHasItsRowAndNoOtherNumberIsServed)
{
    struct Listed {
        uint32_t number;
        const char* name;
    } listed[] = {
#define SPAWN_LISTED_CALL(number, name) { number, #name },
        SPAWN_SYSCALL_TABLE(SPAWN_LISTED_CALL)
#undef SPAWN_LISTED_CALL
    };
    for (auto [number, name] : listed) {
        const CallRow* row = find_call(number);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->number, number);
        EXPECT_STREQ(row->name, name);
    }
    // Besides them only the two signal returns (checked by their handler).
    EXPECT_STREQ(find_call(119)->name, "sigreturn");
    EXPECT_STREQ(find_call(173)->name, "rt_sigreturn");
    size_t served = 0;
    for (uint32_t number = 0; number < 4096; ++number)
        served += find_call(number) != nullptr;
    EXPECT_EQ(served, std::size(listed) + 2);
    for (uint32_t number : { 0u, 1u, 10u, 256u, 0x80000005u, 0xFFFFFFFFu })
        EXPECT_EQ(find_call(number), nullptr) << number;
}

TEST(SyscallTrace, CallListsSelectNamesGroupsAndAllButThose)
{
    using spawn::kernel::select_traced_calls;
    using spawn::kernel::TraceSettings;
    struct Case {
        const char* list;
        std::vector<uint32_t> traced, untraced;
        bool other_numbers;
    } cases[] = {
        { "open,read", { SC_open, SC_read }, { SC_write, SC_close, SC_dbgputch }, false },
        { "%file", { SC_open, SC_close, SC_dbgputch, SC_isatty }, { SC_mmap, SC_fork }, false },
        { "%memory,exit", { SC_mmap, SC_munmap, SC_set_mmap_name, SC_exit }, { SC_open }, false },
        { "%gui", { SC_gui_create_window, SC_gui_set_window_rect }, { SC_select }, false },
        { "!dbgputch", { SC_open, SC_write, 119 }, { SC_dbgputch }, true },
        { "!%file,%time", { SC_mmap, SC_fork }, { SC_open, SC_gettimeofday }, true },
        { "all", { SC_open, SC_gui_destroy_window, 173 }, {}, true },
    };
    for (const Case& c : cases) {
        TraceSettings settings;
        EXPECT_EQ(select_traced_calls(c.list, settings), "") << c.list;
        for (uint32_t number : c.traced)
            EXPECT_TRUE(settings.calls.test(number)) << c.list << " " << number;
        for (uint32_t number : c.untraced)
            EXPECT_FALSE(settings.calls.test(number)) << c.list << " " << number;
        EXPECT_EQ(settings.other_numbers, c.other_numbers) << c.list;
    }
    // Refused with what is wrong, naming the part.
    for (auto [list, fault] : { std::pair { "open,opne", "'opne' is no call of the system" },
             { "%files", "'%files' is no group of calls" }, { "", "'' is no call of the system" },
             { "open,", "'' is no call of the system" } }) {
        TraceSettings settings;
        EXPECT_EQ(select_traced_calls(list, settings).rfind(fault, 0), 0u) << list;
    }
}

TEST(SyscallTrace, BytesAreQuotedAndEscapedAsStringsAre)
{
    using spawn::kernel::SyscallTrace;
    struct Case {
        std::string bytes;
        bool cut;
        const char* shown;
    } cases[] = {
        { "abc", false, R"("abc")" },
        { "a\nb\"c\\", false, R"("a\nb\"c\\")" },
        { "\t\r\v\f", false, R"("\t\r\v\f")" },
        { std::string("\0\1x", 3), false, R"("\0\1x")" },
        { std::string("\0"
                      "1",
              2),
            false, R"("\0001")" }, // a digit after: three digits
        { "\x1b[0m\xff", false, R"("\33[0m\377")" },
        { "abc", true, R"("abc"...)" },
        { "", false, R"("")" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyscallTrace::quoted(c.bytes, c.cut), c.shown) << c.shown;
}

TEST(FileTable, LowestFreeDescriptorUpToSixtyFour)
{
    FileTable table;
    auto file = [] { return std::make_shared<GuiEventDevice>(O_RDONLY); };
    for (int fd = 0; fd < FileTable::max_descriptors; ++fd)
        ASSERT_EQ(table.install(file(), fd % 2 == 0), fd);
    EXPECT_EQ(table.install(file(), false), -1);
    EXPECT_TRUE(table.close(5));
    EXPECT_FALSE(table.close(5));
    EXPECT_FALSE(table.close(64));
    EXPECT_FALSE(table.close(-1));
    EXPECT_EQ(table.install(file(), false), 5);
    table.close_on_exec();
    EXPECT_EQ(table.get(0), nullptr);
    EXPECT_NE(table.get(1), nullptr);
    EXPECT_NE(table.get(5), nullptr);
}

namespace {

// A forked copy of this process, stopped so its memory holds still; killed
// when the test is done with it, or when the test process dies.
struct StoppedCopy {
    pid_t pid;
    test::ChildGroup group;
    StoppedCopy()
    {
        pid = test::fork_in_own_group();
        if (pid == 0) {
            raise(SIGSTOP);
            _exit(0);
        }
        group = test::ChildGroup(pid);
        int status;
        waitpid(pid, &status, WUNTRACED);
    }
};

} // namespace

TEST(GuestMemory, ReadsAndWritesAStoppedProcessAndRefusesBadAddresses)
{
    // A child with a known page, stopped so its memory holds still.
    // Below 4 GiB, where guest addresses reach.
    auto* page = static_cast<char*>(mmap(
        nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    munmap(page + 4096, 4096); // the second page is a hole
    strcpy(page + 4096 - 6, "hello");
    StoppedCopy child;
    GuestMemory memory(child.pid);
    auto address = GuestAddress(uintptr_t(page));
    EXPECT_EQ(memory.read_string(address + 4096 - 6, 100), "hello"); // ends right before the hole
    EXPECT_EQ(memory.read_string(address + 4096 - 6, 3), std::nullopt); // longer than allowed
    EXPECT_TRUE(memory.write_value<uint32_t>(address, 42));
    EXPECT_EQ(memory.read_value<uint32_t>(address), 42u);
    EXPECT_FALSE(memory.write_value<uint32_t>(address + 4094, 42)); // reaches into the hole
    EXPECT_EQ(memory.read_value<uint32_t>(0), std::nullopt);
    EXPECT_EQ(memory.read_string(0xfffffffe, 10), std::nullopt);
}

TEST(GuestMemory, StringVectorsStayWithinTheirBounds)
{
    // One page below 4 GiB holding the strings, then the vectors, in a
    // stopped child.
    auto* page = static_cast<char*>(mmap(
        nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    auto address = GuestAddress(uintptr_t(page));
    auto put_string = [&](size_t offset, const char* text) {
        strcpy(page + offset, text);
        return address + uint32_t(offset);
    };
    GuestAddress abc = put_string(0, "abc");
    GuestAddress eight = put_string(8, "abcdefgh");
    GuestAddress x = put_string(24, "x");
    memset(page + 1024, 'z', 2048); // a long string after the limit is used up
    GuestAddress long_string = address + 1024;
    auto put_vector = [&](size_t offset, std::initializer_list<GuestAddress> strings) {
        size_t i = 0;
        for (GuestAddress string : strings)
            memcpy(page + offset + 4 * i++, &string, 4);
        memset(page + offset + 4 * i, 0, 4);
        return address + uint32_t(offset);
    };
    struct {
        GuestAddress vector;
        size_t max_entries, max_total_bytes;
        std::optional<std::vector<std::string>> expected;
    } cases[] = {
        { put_vector(64, { abc, x }), 4, 6, std::vector<std::string> { "abc", "x" } },
        { put_vector(96, { abc, x }), 4, 5, std::nullopt }, // one NUL too many
        { put_vector(128, { eight }), 4, 9, std::vector<std::string> { "abcdefgh" } },
        // The first string uses up the limit exactly: nothing more may follow,
        // however long.
        { put_vector(160, { eight, x }), 4, 9, std::nullopt },
        { put_vector(192, { eight, long_string }), 4, 9, std::nullopt },
        { put_vector(224, { abc, abc }), 2, 100, std::vector<std::string> { "abc", "abc" } },
        { put_vector(256, { abc, abc, abc }), 2, 100, std::nullopt },
        // Past the limit, the next string is not read without bound (this
        // once spun for ever).
        { put_vector(288, { abc, x, long_string }), 4, 5, std::nullopt },
    };
    StoppedCopy child;
    GuestMemory memory(child.pid);
    for (auto& c : cases)
        EXPECT_EQ(memory.read_string_vector(c.vector, c.max_entries, c.max_total_bytes), c.expected)
            << "vector at offset " << c.vector - address;
    munmap(page, 4096);
}

TEST(RegionTable, UnmapsSplitAndCountWithoutTouchingStores)
{
    constexpr GuestAddress page = 4096;
    RegionTable table;
    table.add({ 10 * page, 4 * page, "pool", "anonymous" });
    table.add({ 14 * page, 2 * page, {}, "backing store" });
    table.add({ 20 * page, page, {}, "file /res/icons/a.rgb" });
    EXPECT_EQ(table.total_bytes(), 7u * page);

    struct {
        GuestAddress address;
        uint32_t pages;
        uint64_t unmappable_pages;
        size_t size_after;
    } cases[] = {
        { 10 * page, 4, 4, 2 }, // the whole pool
        { 11 * page, 1, 1, 4 }, // the middle of the pool: two pieces
        { 10 * page, 1, 1, 3 }, // its start
        { 13 * page, 3, 1, 2 }, // the pool's end and the store
        { 14 * page, 2, 0, 2 }, // the store alone: never the guest's to unmap
        { 16 * page, 4, 0, 3 }, // nothing mapped
        { 0, 21, 5, 0 }, // everything
    };
    for (auto& c : cases) {
        uint64_t end = uint64_t(c.address) + uint64_t(c.pages) * page;
        EXPECT_EQ(table.unmappable_bytes(c.address, end), c.unmappable_pages * page)
            << c.address / page << "+" << c.pages;
        EXPECT_EQ(table.size_after_removing(c.address, end), c.size_after)
            << c.address / page << "+" << c.pages;
    }

    table.remove(11 * page, 12 * page);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table.total_bytes(), 6u * page);
    MemoryRegion* tail = table.find(12 * page);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->size, 2 * page);
    EXPECT_EQ(tail->name, "pool"); // the pieces keep their name
    EXPECT_EQ(table.find(11 * page), nullptr);

    table.erase(14 * page);
    table.add({ 20 * page, 3 * page, "again", "anonymous" }); // the same address: replaced
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.total_bytes(), 6u * page);
    GuestAddress previous = 0;
    for (const MemoryRegion& region : table) { // in address order
        EXPECT_GT(region.address, previous);
        previous = region.address;
    }
}

TEST(KernelOutput, AFullPipeMakesGuestsWaitAndDropsOnlyHostLines)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    std::mutex mutex;
    std::condition_variable cv;
    int rooms = 0;
    spawn::kernel::Output output([&] {
        std::lock_guard lock(mutex);
        ++rooms;
        cv.notify_all();
    });
    // Nobody reads: guests' writes are taken until the bound, then refused
    // (the guest waits); nothing here blocks.
    std::vector<std::byte> block(64 * 1024, std::byte { 'g' });
    std::size_t taken = 0;
    ssize_t n;
    while ((n = output.write(pipe_fds[1], nullptr, block)) > 0)
        taken += std::size_t(n);
    EXPECT_EQ(n, 0);
    EXPECT_GE(taken, spawn::kernel::Output::limit);
    EXPECT_LT(taken, spawn::kernel::Output::limit + 256 * 1024); // plus what the pipe took
    // The host's own lines go on being taken, and past twice the bound lost.
    std::string line(1000, 'h');
    line.back() = '\n';
    for (int i = 0; i < 3000; ++i)
        output.write_host(pipe_fds[1], line);

    // The reader comes: the guest is told there is room, and the stream
    // says how much of the host's output was dropped.
    std::string stream;
    char buffer[65536];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        pollfd readable { pipe_fds[0], POLLIN, 0 };
        if (poll(&readable, 1, 200) <= 0)
            break;
        ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        stream.append(buffer, std::size_t(got));
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return rooms > 0; }));
    }
    EXPECT_EQ(stream.find_first_not_of('g'), taken) << "guest bytes first, all of them";
    output.write_host(pipe_fds[1], "after\n");
    output.finish(std::chrono::seconds(2));
    ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    std::string tail(buffer, std::size_t(got));
    EXPECT_NE(tail.find("bytes of the host's output were dropped"), std::string::npos) << tail;
    EXPECT_NE(tail.find("after\n"), std::string::npos);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(KernelOutput, AReaderThatLeftFailsTheNextGuestWrite)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    close(pipe_fds[0]);
    signal(SIGPIPE, SIG_IGN);
    spawn::kernel::Output output([] {});
    std::vector<std::byte> bytes(10, std::byte { 'x' });
    EXPECT_EQ(output.write(pipe_fds[1], nullptr, bytes), 10);
    output.finish(std::chrono::seconds(2));
    EXPECT_EQ(output.write(pipe_fds[1], nullptr, bytes), -EPIPE);
    close(pipe_fds[1]);
}

TEST(KernelOutput, TheEndWaitsForAReaderThatKeepsReading)
{
    // A reader slower than the patience in total, but never stalled for
    // that long, gets everything: progress is counted piece by piece.
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    spawn::kernel::Output output([] {});
    std::vector<std::byte> nothing;
    EXPECT_EQ(output.write(pipe_fds[1], nullptr, nothing), 0); // an empty write queues nothing
    std::vector<std::byte> block(spawn::kernel::Output::limit, std::byte { 's' });
    ASSERT_EQ(output.write(pipe_fds[1], nullptr, block), ssize_t(block.size()));
    std::atomic<bool> finished { false };
    std::size_t received = 0;
    std::thread reader([&] {
        char buffer[32 * 1024];
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pollfd readable { pipe_fds[0], POLLIN, 0 };
            if (poll(&readable, 1, 0) == 1)
                received
                    += std::size_t(std::max<ssize_t>(0, read(pipe_fds[0], buffer, sizeof buffer)));
        }
    });
    output.finish(std::chrono::milliseconds(400));
    finished = true;
    reader.join();
    // Whatever the reader has not taken yet is in the pipe, none left behind.
    int in_pipe = 0;
    ASSERT_EQ(ioctl(pipe_fds[0], FIONREAD, &in_pipe), 0);
    EXPECT_EQ(received + std::size_t(in_pipe), block.size());
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

namespace {

// A console writing to a fresh file, and what the file holds.
class ConsoleFile {
public:
    ConsoleFile()
    {
        char name[] = "/tmp/spawn-console-XXXXXX";
        fd = mkstemp(name);
        path = name;
        console = std::make_unique<Console>(fd, output);
    }
    ~ConsoleFile()
    {
        console.reset();
        close(fd);
        unlink(path.c_str());
    }
    std::string text() const
    {
        std::string out(1 << 16, '\0');
        ssize_t n = pread(fd, out.data(), out.size(), 0);
        out.resize(n > 0 ? std::size_t(n) : 0);
        return out;
    }
    void put(int pid, const std::string& text)
    {
        for (char c : text)
            ASSERT_TRUE(console->put(pid, c));
    }

    int fd = -1;
    std::string path;
    Output output { [] {} };
    std::unique_ptr<Console> console;
};

} // namespace

TEST(Console, LinesOfSeveralProcessesAreWrittenWholeAndPartialOnesOnTheirOwnLine)
{
    struct Step {
        char what; // 'p' put, 'f' flush, 'e' ended, 'h' host line
        int pid;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string expected;
    };
    std::vector<Case> cases {
        { "interleaved characters",
            { { 'p', 1, "a" }, { 'p', 2, "x" }, { 'p', 1, "b" }, { 'p', 2, "y\n" },
                { 'p', 1, "\n" } },
            "xy\nab\n" },
        { "a waiting prompt, another's line, the answer",
            { { 'p', 1, "prompt> " }, { 'f', 1, "" }, { 'p', 2, "other\n" }, { 'p', 1, "yes\n" } },
            "prompt> \nother\nyes\n" },
        { "a prompt continued by its own process",
            { { 'p', 1, "ab" }, { 'f', 1, "" }, { 'p', 1, "c\n" } }, "abc\n" },
        { "a process that ends mid-line, then the host",
            { { 'p', 3, "last" }, { 'p', 1, "one\n" }, { 'e', 3, "" },
                { 'h', 0, "spawnhost: a report" } },
            "one\nlast\nspawnhost: a report\n" },
        { "nothing to flush", { { 'f', 1, "" }, { 'e', 2, "" }, { 'p', 1, "x\n" } }, "x\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleFile file;
        for (const auto& step : c.steps) {
            if (step.what == 'p')
                file.put(step.pid, step.text);
            else if (step.what == 'f')
                file.console->flush(step.pid);
            else if (step.what == 'e')
                file.console->process_ended(step.pid);
            else
                file.console->write_line(step.text);
        }
        EXPECT_EQ(file.text(), c.expected);
    }
}

TEST(Console, APartialLineShowsAfterAShortIdleAndALongLineInPieces)
{
    ConsoleFile file;
    file.put(1, "working...");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (file.text().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(file.text(), "working...");

    ConsoleFile long_line;
    long_line.put(2, std::string(Console::max_line + 10, 'z'));
    EXPECT_EQ(long_line.text(), std::string(Console::max_line, 'z'));
    long_line.console->close(); // what is left is written at the end
    EXPECT_EQ(long_line.text(), std::string(Console::max_line + 10, 'z'));
}

namespace {

TEST(ThreadOwner, TheOwnerPassesItsOwnCheck)
{
    spawn::ThreadOwner owner;
    owner.check("before any claim"); // nobody owns it yet: no thread is wrong
    owner.claim();
    owner.check("on the owner's thread");
    SUCCEED();
}

#ifdef SPAWN_CHECKING
TEST(ThreadOwnerDeathTest, AnotherThreadAbortsInTheCheckingBuild)
{
    spawn::ThreadOwner owner;
    owner.claim();
    EXPECT_DEATH(std::thread([&] { owner.check("Kernel::settle"); }).join(),
        "Kernel::settle called off its owner's thread");
}
#endif

TEST(Expected, AValueOrTheReasonThereIsNone)
{
    spawn::Expected<int> value = 7;
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(value.value_or(1), 7);

    spawn::Expected<int> failed = spawn::Error::from_errno(ENOENT);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.value_or(1), 1);
    EXPECT_EQ(failed.error().errno_number(), ENOENT);
    EXPECT_EQ(failed.error().message(), strerror(ENOENT)); // no text: the errno's

    spawn::Expected<void> refused = spawn::Error::because("no room");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().errno_number(), 0);
    EXPECT_EQ(refused.error().message(), "no room");
    EXPECT_TRUE(spawn::Expected<void>());
}

} // namespace
