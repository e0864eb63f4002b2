// The call handlers against a small fake context: no guest, no kernel. The
// "guest" is this test process itself (its memory below 4 GiB, read and
// written through the same GuestMemory the kernel uses), so what a handler
// reads and writes is checked byte for byte.

#include "kernel/calls/CallContext.h"
#include "kernel/calls/FileCalls.h"
#include "kernel/calls/LinuxErrors.h"
#include "kernel/calls/MemoryCalls.h"
#include "kernel/calls/ProcessCalls.h"
#include "kernel/calls/TerminalCalls.h"
#include "kernel/calls/TimeCalls.h"
#include "kernel/files/Console.h"
#include "kernel/files/HostFile.h"
#include "kernel/files/Output.h"
#include "kernel/files/RootFs.h"
#include "kernel/process/Process.h"
#include "winserver/WindowServer.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

using namespace spawn::kernel;

namespace {

// What a test's handler may reach. Services that need a real guest (the
// host area, mappings) fail the way they fail for a guest without room.
class FakeContext final : public CallContext {
public:
    FakeContext(Process& caller, RootFs& root, spawn::ws::WindowServer& server, Console& console,
        Output& output)
        : CallContext(caller, root, server, console, output)
    {
    }

    bool below_process_limit() const override { return room_for_processes; }
    // Counts whatever is in the map and ignores the parent field, so a stranger put there by hand
    // would pass for a child too. A target of 0 or below stands for any child; a positive one must
    // match exactly.
    bool has_child(GuestPid target) const override
    {
        for (auto& [pid, child] : children)
            if (target <= 0 || target == pid)
                return true;
        return false;
    }
    // Walks the map in pid order, so with several ended children and a target of -1 the lowest pid
    // is answered. The pointer belongs to the map and dangles once reap() has erased that child.
    Process* ended_child(GuestPid target) override
    {
        for (auto& [pid, child] : children)
            if (!child->is_alive() && (target <= 0 || target == pid))
                return child.get();
        return nullptr;
    }
    // Erasing destroys the Process, so its pid and status must be read before this. The pid is
    // noted in order, which lets a test see a child reaped twice or too early.
    void reap(GuestPid child) override
    {
        children.erase(child);
        reaped.push_back(child);
    }
    Process* find_process(GuestPid pid) override
    {
        // The caller is not in the children map, so it is matched first; without this a process
        // signalling itself would get null, like an unknown pid.
        if (pid == process.pid)
            return &process;
        auto found = children.find(pid);
        return found == children.end() ? nullptr : found->second.get();
    }
    // Only records the signal. The target's phase stays as it was, so even a process sent SIGKILL
    // is still alive to the next handler call.
    void signal_process(Process& target, int signal) override
    {
        signalled.push_back({ target.pid, signal });
    }
    // Outlives the context, as the kernel's does: a pipe end may be closed
    // after it is gone.
    std::function<void()> change_notice() override
    {
        // The capture copies the shared pointer, not the number: notices from several pipe ends
        // add to one count, and that count lives as long as the last notice does.
        return [changes = changes] { ++*changes; };
    }
    bool below_descriptor_budget() const override { return true; }
    int refused_open(std::string_view path) const override
    {
        return path == refused_path ? refused_error : 0;
    }
    std::string host_descriptor_path(int host_fd) const override
    {
        return "/proc/self/fd/" + std::to_string(host_fd);
    }
    GuestAddress write_host_area(std::span<const std::byte>) override { return 0; }
    // Answers before returning: done runs here with this context and -E_NOMEM, and whatever it
    // makes of the error is the answer of the call.
    CallAnswer map_host_fd(
        int, uint32_t, uint32_t, uint32_t, uint32_t, GuestAddress, ReissueDone done) override
    {
        return done(*this, -E_NOMEM);
    }

    // Cleared to make the process table look full to sys_fork.
    bool room_for_processes = true;
    std::map<GuestPid, std::unique_ptr<Process>> children;
    std::vector<GuestPid> reaped;
    std::vector<std::pair<GuestPid, int>> signalled; // (pid, signal) as sent
    std::shared_ptr<int> changes = std::make_shared<int>(0); // change notices told
    std::string refused_path;
    int refused_error = 0;
};

// Guest memory: a page of this process below 4 GiB, addressable as a guest's.
class GuestPage {
public:
    // MAP_32BIT keeps the page within the low 2 GiB, so its address fits a 32-bit argument
    // register. A constructor cannot fail a test, so a failed mapping is kept as null and SetUp
    // checks it through valid(). The page starts zeroed.
    GuestPage()
    {
        void* page = mmap(
            nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        m_bytes = page == MAP_FAILED ? nullptr : static_cast<std::byte*>(page);
    }
    ~GuestPage()
    {
        if (m_bytes)
            munmap(m_bytes, 4096);
    }
    GuestAddress address(size_t offset = 0) const
    {
        return GuestAddress(reinterpret_cast<uintptr_t>(m_bytes) + offset);
    }
    // Copying bytes lets a value sit at an offset that does not suit its alignment. The offset is
    // not checked: offset plus size must stay within the 4096 bytes.
    template<typename T> void put(size_t offset, const T& value)
    {
        std::memcpy(m_bytes + offset, &value, sizeof value);
    }
    template<typename T> T get(size_t offset) const
    {
        T value;
        std::memcpy(&value, m_bytes + offset, sizeof value);
        return value;
    }
    bool valid() const { return m_bytes != nullptr; }

private:
    std::byte* m_bytes = nullptr;
};

// An address nothing is mapped at.
constexpr GuestAddress unmapped = 0x1000;

// A new fixture is made for every test, so descriptors, children, recorded signals and the change
// count never carry over from one test to the next.
class CallHandlers : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test writes through a null
        // page.
        ASSERT_TRUE(page.valid());
        // Guest pid and host pid are separate: handlers and add_child() go by 7, while linux_pid
        // names this very process, whose memory plays the guest's. add_child() copies the pid into
        // its child's parent, so it must be set first.
        caller.pid = 7;
        caller.linux_pid = getpid();
        caller.enter(Process::Phase::Running);
    }

    // Arguments one to three travel in rdx, rcx and rbx. They stay set until the next call(), so a
    // test can run a handler again with the same arguments after changing only the state around
    // it.
    void call(uint32_t arg1, uint32_t arg2 = 0, uint32_t arg3 = 0)
    {
        caller.entry_registers.raw.rdx = arg1;
        caller.entry_registers.raw.rcx = arg2;
        caller.entry_registers.raw.rbx = arg3;
    }

    // Makes a child of the caller, as a zombie when ended is true. wait_status is the raw status
    // word, with an exit code in its second byte. The map owns the child, so the reference is good
    // until it is reaped or its pid is added again.
    Process& add_child(GuestPid pid, bool ended, int wait_status = 0)
    {
        auto child = std::make_unique<Process>();
        child->pid = pid;
        child->parent = caller.pid;
        child->enter(ended ? Process::Phase::Zombie : Process::Phase::Running);
        child->wait_status = wait_status;
        Process& added = *child;
        context.children[pid] = std::move(child);
        return added;
    }

    // Empty when the answer is not a value, for instance Blocked or Ended. An empty optional
    // equals no number, so comparing it with an expected result fails the test instead of
    // throwing.
    static std::optional<int32_t> value_of(const CallAnswer& answer)
    {
        if (auto* value = std::get_if<CallAnswer::Value>(&answer.kind))
            return value->result;
        return std::nullopt;
    }
    static bool blocks(const CallAnswer& answer)
    {
        return std::holds_alternative<CallAnswer::Blocked>(answer.kind);
    }

    // Order matters: console takes output, and context takes references to the members above it,
    // so it comes last. Destruction runs backwards, so files still open in caller are closed after
    // context is gone.
    GuestPage page;
    Process caller;
    RootFs root { "/nonexistent-root" };
    spawn::ws::WindowServer server;
    Output output { [] {} };
    Console console { -1, output };
    FakeContext context { caller, root, server, console, output };
};

// The select call takes one argument, the address of this block of five 32-bit words. It fills
// bytes 0 to 19, clear of the set at 64 and the limit at 128. A zero address means that the set or
// limit is absent.
struct SelectRequest {
    int32_t descriptor_count;
    uint32_t read_set, write_set, except_set, time_limit;
};
// Two 32-bit fields, 8 bytes in all, as a 32-bit guest lays it out; a 64-bit host's own timeval is
// twice as large and would not match the bytes checked here.
struct Timeval {
    int32_t seconds, microseconds;
};

TEST_F(CallHandlers, SelectRefusesWhatNoDescriptorSetCanMean)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The table is empty, so the pipe becomes descriptor 0. The case that sets bit 0b10 therefore
    // asks about descriptor 1, which is not open, while its count of 2 is in range.
    caller.files.install(open_host_descriptor(pipe_fds[0], "pipe", O_RDONLY), false);
    close(pipe_fds[1]);
    // Request at 0, read set at 64, time limit at 128.
    struct Case {
        const char* what;
        SelectRequest request;
        uint64_t read_bits;
        Timeval limit;
        int error;
    } cases[] = {
        { "a negative count", { -1, 0, 0, 0, 0 }, 0, {}, E_INVAL },
        { "more descriptors than a table has", { 65, 0, 0, 0, 0 }, 0, {}, E_INVAL },
        { "a descriptor not open", { 2, uint32_t(page.address(64)), 0, 0, 0 }, 0b10, {}, E_BADF },
        { "a set at a bad address", { 1, unmapped, 0, 0, 0 }, 0, {}, E_FAULT },
        { "a limit at a bad address", { 0, 0, 0, 0, unmapped }, 0, {}, E_FAULT },
        { "a limit before 1970", { 0, 0, 0, 0, uint32_t(page.address(128)) }, 0, { -1, 0 },
            E_INVAL },
        { "a whole second of microseconds", { 0, 0, 0, 0, uint32_t(page.address(128)) }, 0,
            { 1, 1000000 }, E_INVAL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Request, set and limit are all rewritten for each case, so nothing an earlier call left
        // in the page can decide a later answer.
        page.put(0, c.request);
        page.put(64, c.read_bits);
        page.put(128, c.limit);
        call(page.address(0));
        EXPECT_EQ(value_of(sys_select(context)), -c.error);
    }
    call(unmapped);
    EXPECT_EQ(value_of(sys_select(context)), -E_FAULT) << "the request itself unreadable";
}

TEST_F(CallHandlers, SelectAnswersAtOnceWhenReadyOrPastItsLimitAndWaitsOtherwise)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    caller.files.install(open_host_descriptor(pipe_fds[0], "pipe", O_RDONLY), false);
    page.put(0, SelectRequest { 1, uint32_t(page.address(64)), 0, 0, 0 });
    page.put(64, uint64_t(1));
    call(page.address(0));
    EXPECT_TRUE(blocks(sys_select(context))) << "nothing to read yet";

    // Neither the registers nor the page are set again: the call that blocked must have left the
    // request and the set bit alone, or this repeat would not find descriptor 0 ready.
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    EXPECT_EQ(value_of(sys_select(context)), 1);
    EXPECT_EQ(page.get<uint64_t>(64), 1u) << "the ready set written back";

    // Past its limit with nothing ready: 0, and the set emptied.
    char drained;
    // The byte has to go, or the descriptor would still be ready. The write end stays open until
    // the end of the test because a pipe without writers counts as readable too.
    ASSERT_EQ(read(pipe_fds[0], &drained, 1), 1);
    page.put(0, SelectRequest { 1, uint32_t(page.address(64)), 0, 0, uint32_t(page.address(128)) });
    page.put(64, uint64_t(1));
    // The limit is a point in time, not a duration: one second after the start of 1970 is long
    // past, so the call answers at once instead of waiting a second.
    page.put(128, Timeval { 1, 0 });
    EXPECT_EQ(value_of(sys_select(context)), 0);
    EXPECT_EQ(page.get<uint64_t>(64), 0u);
    close(pipe_fds[1]);
}

TEST_F(CallHandlers, WaitpidReapsAnEndedChildOnceAndWaitsForALiveOne)
{
    constexpr uint32_t wnohang = 1;
    call(uint32_t(-1), page.address(0), 0);
    EXPECT_EQ(value_of(sys_waitpid(context)), -E_CHILD) << "no child at all";

    // The arguments from above still stand, so the added child alone turns "no child" into a wait.
    add_child(12, false);
    EXPECT_TRUE(blocks(sys_waitpid(context))) << "a live child: the call waits";
    call(uint32_t(-1), page.address(0), wnohang);
    EXPECT_EQ(value_of(sys_waitpid(context)), 0) << "WNOHANG: nothing yet";
    call(13, page.address(0), wnohang);
    EXPECT_EQ(value_of(sys_waitpid(context)), -E_CHILD) << "not a child of the caller";

    // 3 << 8 is 768, the status word of a normal exit with code 3. The live child 12 stays beside
    // it, so the call must pick by pid.
    add_child(13, true, 3 << 8);
    call(13, page.address(0), 0);
    EXPECT_EQ(value_of(sys_waitpid(context)), 13);
    EXPECT_EQ(page.get<int32_t>(0), 3 << 8) << "its status word";
    EXPECT_EQ(context.reaped, std::vector<GuestPid> { 13 });

    // A status pointer that cannot be written: the child is not reaped.
    add_child(14, true);
    // The status must be written before the child is reaped. In the other order a bad pointer
    // would lose the child, and its status could never be asked for again.
    call(14, unmapped, 0);
    EXPECT_EQ(value_of(sys_waitpid(context)), -E_FAULT);
    EXPECT_EQ(context.reaped, std::vector<GuestPid> { 13 });
    EXPECT_TRUE(context.children.contains(14));
}

TEST_F(CallHandlers, ForkWithAFullProcessTableAnswersTryAgainBeforeAnythingIsSetUp)
{
    context.room_for_processes = false;
    EXPECT_EQ(value_of(sys_fork(context)), -E_AGAIN);
    EXPECT_NE(caller.fork_step(), ForkStep::Forking) << "no fork counted against the limit";
}

TEST_F(CallHandlers, DescriptorCallsOnADescriptorNotOpenAnswerBadDescriptor)
{
    CallAnswer (*handlers[])(CallContext&) = { sys_close, sys_isatty, sys_read, sys_write };
    for (auto handler : handlers) {
        // Descriptor 9 was never opened, while the address and the length of 1 are valid, so the
        // descriptor is the one thing left to refuse.
        call(9, page.address(0), 1);
        EXPECT_EQ(value_of(handler(context)), -E_BADF);
    }
}

TEST_F(CallHandlers, OpenOfTheRefusedPathAnswersTheChosenErrorBeforeLookingAtTheRoot)
{
    context.refused_path = "/tmp/refused";
    context.refused_error = E_IO;
    // The doubled slash differs from refused_path, and refused_open() compares whole strings. The
    // error comes back only if the handler normalizes the path before asking.
    std::strcpy(reinterpret_cast<char*>(uintptr_t(page.address(0))), "/tmp//refused");
    call(page.address(0), O_RDONLY, 0);
    EXPECT_EQ(value_of(sys_open(context)), -E_IO) << "the path as the guest wrote it, normalized";
    call(unmapped, O_RDONLY, 0);
    EXPECT_EQ(value_of(sys_open(context)), -E_FAULT);
}

TEST_F(CallHandlers, RegionNamesNeedTheWholeRegionAndAShortName)
{
    // Just an entry in the region table, two pages long; nothing is mapped at that address in this
    // process.
    caller.regions.add({ 0x40000000, 0x2000, {}, "anonymous" });
    std::strcpy(reinterpret_cast<char*>(uintptr_t(page.address(0))), "heap");
    std::string long_name(300, 'n');
    std::strcpy(reinterpret_cast<char*>(uintptr_t(page.address(512))), long_name.c_str());
    struct Case {
        uint32_t address, size;
        GuestAddress name;
        int32_t answer;
    } cases[] = {
        { 0x40000000, 0x1000, page.address(0), -E_INVAL }, // half the region
        { 0x40001000, 0x1000, page.address(0), -E_INVAL }, // not its start
        { 0x40000000, 0x2000, page.address(512), -E_NAMETOOLONG },
        { 0x40000000, 0x2000, unmapped, -E_FAULT },
        { 0x40000000, 0x1fff, page.address(0), 0 }, // rounded up to its pages
    };
    // The refused cases run first and the accepted one last, where 0x1fff rounds up to 0x2000 and
    // covers the region. The 300-letter name ends at byte 812 of the page, so its length is
    // refused and not its address.
    for (const Case& c : cases) {
        call(c.address, c.size, c.name);
        EXPECT_EQ(value_of(sys_set_mmap_name(context)), c.answer) << std::hex << c.address;
    }
    EXPECT_EQ(caller.regions.find(0x40000000)->name, "heap");
}

TEST_F(CallHandlers, GettimeofdayWritesTheTimeOfDayOrAnswersBadAddress)
{
    call(page.address(0));
    auto before = std::chrono::system_clock::now();
    ASSERT_EQ(value_of(sys_gettimeofday(context)), 0);
    auto after = std::chrono::system_clock::now();
    auto value = page.get<Timeval>(0);
    auto told = std::chrono::system_clock::time_point(
        std::chrono::seconds(value.seconds) + std::chrono::microseconds(value.microseconds));
    // The guest's value has whole microseconds, so the earlier reading is cut down the same way: a
    // start at 1.5 microseconds may be told as 1. Cutting only lowers the told time, so the later
    // bound needs no such care.
    EXPECT_GE(told, std::chrono::time_point_cast<std::chrono::microseconds>(before));
    EXPECT_LE(told, after);
    call(unmapped);
    EXPECT_EQ(value_of(sys_gettimeofday(context)), -E_FAULT);
}

TEST_F(CallHandlers, KillSignalsOnlyTheCallerAndItsLiveChildrenThroughTheKernel)
{
    add_child(12, false);
    add_child(13, true); // a zombie
    // Built by hand because add_child() would make it the caller's own child. It exists and runs,
    // so it is refused for its parent alone.
    auto stranger = std::make_unique<Process>();
    stranger->pid = 14;
    stranger->parent = 3; // another process's child
    stranger->enter(Process::Phase::Running);
    context.children[14] = std::move(stranger);
    struct Case {
        const char* what;
        int32_t pid, signal, answer;
        bool signalled;
    } cases[] = {
        { "no process groups", 0, SIGTERM, -E_INVAL, false },
        { "a negative pid", -12, SIGTERM, -E_INVAL, false },
        { "SIGCHLD stays the host's", 12, SIGCHLD, -E_INVAL, false },
        { "no such process", 99, SIGTERM, -E_SRCH, false },
        { "not the caller's child", 14, SIGTERM, -E_PERM, false },
        { "a check sends nothing", 12, 0, 0, false },
        { "a zombie child takes nothing", 13, SIGTERM, 0, false },
        { "a live child", 12, SIGINT, 0, true },
        { "the caller itself", 7, SIGTERM, 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Signals pile up in the context, so they are cleared for each case; the comparison then
        // also catches a signal sent twice or sent along with an error.
        context.signalled.clear();
        call(uint32_t(c.pid), uint32_t(c.signal));
        EXPECT_EQ(value_of(sys_kill(context)), c.answer);
        std::vector<std::pair<GuestPid, int>> sent;
        if (c.signalled)
            sent.push_back({ c.pid, c.signal });
        EXPECT_EQ(context.signalled, sent);
    }
    context.signalled.clear();
    call(7, SIGKILL);
    // Kept out of the table because the answer is Ended and holds no number to compare.
    CallAnswer answer = sys_kill(context);
    EXPECT_TRUE(std::holds_alternative<CallAnswer::Ended>(answer.kind))
        << "killing itself, the caller is not answered";
    EXPECT_EQ(context.signalled, (std::vector<std::pair<GuestPid, int>> { { 7, SIGKILL } }));
}

TEST_F(CallHandlers, APipeTellsTheKernelOfBytesInAndOutAndOfItsLastWriterGone)
{
    call(page.address(0), 0);
    ASSERT_EQ(value_of(sys_pipe(context)), 0);
    // The handler writes two 32-bit descriptors side by side, the read end at offset 0 and the
    // write end at offset 4.
    int32_t read_fd = page.get<int32_t>(0), write_fd = page.get<int32_t>(4);
    OpenFile* reader = caller.files.get(read_fd);
    OpenFile* writer = caller.files.get(write_fd);
    ASSERT_TRUE(reader && writer);
    EXPECT_EQ(*context.changes, 0);

    const std::byte bytes[3] = { std::byte('a'), std::byte('b'), std::byte('c') };
    EXPECT_EQ(value_of(writer->write(context, bytes)), 3);
    EXPECT_EQ(*context.changes, 1) << "bytes in";
    EXPECT_EQ(value_of(reader->read(context, page.address(64), 8)), 3);
    EXPECT_EQ(*context.changes, 2) << "bytes out";
    // Empty with its writer still open, the pipe answers "try again". Once the writer is closed
    // below, the same read answers 0, the end of the file.
    EXPECT_EQ(value_of(reader->read(context, page.address(64), 8)), -E_AGAIN);
    EXPECT_EQ(*context.changes, 2) << "nothing changed";

    caller.files.close(write_fd);
    EXPECT_EQ(*context.changes, 3) << "the last writer gone";
    EXPECT_TRUE(reader->readiness(context, true, false).readable) << "the end is seen";
    EXPECT_EQ(value_of(reader->read(context, page.address(64), 8)), 0);
}

} // namespace
