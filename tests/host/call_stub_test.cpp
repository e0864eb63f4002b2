// The call stub and rewritten call sites (--trap=patch), seen from a guest:
// answers are the host's, a fork child and an exec'd program get their own
// stub, and a guest that attacks the stub or its rewritten sites only ends
// itself, reported on the console.

#include "HostRun.h"
#include "abi/syscall_table.h"
#include "kernel/trap/CallStub.h"

#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>
#include <regex>
#include <vector>

using test::contains;
using test::count_of;
using test::HostResult;
using test::HostRunOptions;
using test::run_host;
using GuestClock = spawn::kernel::GuestAddress;

namespace {

// The mode is for the probe inside the guest, host_arguments for the host that runs it. The tests
// then search the output and console text of that run.
HostResult stub_probe(const std::string& mode, std::vector<std::string> host_arguments)
{
    HostRunOptions options;
    options.host_arguments = std::move(host_arguments);
    return run_host({ "/tests/call_stub_probe", mode }, options);
}

} // namespace

TEST(CallStub, PatchedSitesAnswerWhatTheTrapAnswers)
{
    // Rewritten in patch mode only (E8, a call; B8 is the mov); a jump
    // straight to the trap always traps.
    for (auto [trap, opcode] : { std::pair { "--trap=patch", "232" },
             std::pair { "--trap=seccomp", "184" }, std::pair { "--trap=ptrace", "184" } }) {
        // A separate run for each trap mode, with the same answers expected from all three; the
        // opcode byte at the site is what may differ.
        HostResult result = stub_probe("answers", { trap });
        ASSERT_EQ(result.status, 0) << trap << result.err << result.console;
        // The guest's first process has pid 1, and the newline at the end keeps a last value such
        // as 10 from passing for 1.
        EXPECT_TRUE(contains(result.out, "trapped=1 patched=1 again=1 by_jump=1 by_jump_again=1\n"))
            << trap << result.out;
        // The bytes are printed in decimal: 232 is E8, 184 is B8, and 205,128 is CD 80. The call
        // is as long as the 5-byte mov it replaces, so the trap after it stays intact in patch
        // mode too.
        EXPECT_TRUE(contains(result.out, std::string("opcode=") + opcode + " trap=205,128\n"))
            << trap << result.out;
    }
}

TEST(CallStub, TheTraceAndFailedCallsSeeEveryCall)
{
    // Answering in the guest would hide calls from the trace and from a
    // failing call number, so neither gets its sites rewritten.
    HostResult traced = stub_probe("answers", { "--trap=patch", "--trace" });
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_TRUE(contains(traced.out, "opcode=184 ")) << traced.out;
    // Five calls, one for each value the answers mode prints: trapped, patched, again, by_jump and
    // by_jump_again. Fewer lines would mean that a call was answered without the trace seeing it.
    EXPECT_EQ(count_of(traced.err, "] getpid() = 1\n"), 5u) << traced.err;

    // Call 11 is getpid, made to fail with error 5. A site answered from the stub would still give
    // 1 here instead of -5.
    HostResult failing = stub_probe("answers", { "--trap=patch", "--fail-call", "11:5" });
    ASSERT_EQ(failing.status, 0) << failing.err;
    EXPECT_TRUE(contains(failing.out, "trapped=-5 patched=-5 again=-5 by_jump=-5")) << failing.out;
}

TEST(CallStub, ForkChildrenAndExecutedProgramsGetTheirOwnStub)
{
    HostResult result = stub_probe("fork", { "--trap=patch" });
    ASSERT_EQ(result.status, 0) << result.err << result.console;
    // The parent still sees 1 after forking child 2, so giving the child its own pid must not
    // write to the parent's stub.
    EXPECT_TRUE(contains(result.out, "parent_sees=1 parent_forked=2 parent_after=1\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "child_sees=2 child_forked=3\n")) << result.out;
    // A grandchild that kept the stub of its parent would see 2 here.
    EXPECT_TRUE(contains(result.out, "grandchild_sees=3\n")) << result.out;
    // The child's exec: its first getpid traps, then the new stub answers.
    EXPECT_TRUE(contains(result.out, "trapped=2 patched=2 again=2 by_jump=2")) << result.out;
    // Exec keeps the pid, hence the 2s above, but brings in fresh code; E8 shows that the new
    // program's site was rewritten in its turn.
    EXPECT_TRUE(contains(result.out, "opcode=232 ")) << result.out;
}

TEST(CallStub, AttacksOnTheStubAndPatchedSitesEndOnlyTheAttacker)
{
    HostResult result = stub_probe("attacks", { "--trap=patch" });
    ASSERT_EQ(result.status, 0) << result.err << result.console;
    // name, how the child ended, what the console says of it
    const struct {
        const char* name;
        const char* ended;
        const char* reported;
    } cases[] = {
        { "write_stub_slot", "signal 11", "signal 11 (Segmentation fault)" },
        { "write_stub_code", "signal 11", "signal 11 (Segmentation fault)" },
        { "write_patched_site", "signal 11", "signal 11 (Segmentation fault)" },
        { "jump_into_padding", "signal 5", "signal 5 (Trace/breakpoint trap)" },
        { "jump_into_entry", "signal 11", "signal 11 (Segmentation fault)" },
    };
    for (auto& c : cases)
        EXPECT_TRUE(contains(result.out, std::string(c.name) + "=" + c.ended + "\n"))
            << c.name << "\n"
            << result.out;
    // Exact counts: four of the five children end on a segmentation fault and one on int3, each
    // reported once. An extra report would mean that another process had died as well.
    EXPECT_EQ(count_of(result.console, "signal 11 (Segmentation fault)"), 4u) << result.console;
    EXPECT_EQ(count_of(result.console, "signal 5 (Trace/breakpoint trap)"), 1u) << result.console;
    EXPECT_TRUE(contains(result.out, "parent_goes_on=1\n")) << result.out;
}

TEST(CallStub, TheTimeIsAnsweredInTheGuestAndABadPointerStillAnswersBadAddress)
{
    HostResult result = stub_probe("time", { "--trap=patch" });
    ASSERT_EQ(result.status, 0) << result.err << result.console;
    // -14 is "bad address", the answer a trapped call gives for such a pointer. Opcode 232 shows
    // that the site really goes through the stub.
    for (const char* line :
        { "trapped=0 patched=0 opcode=232 kept=1\n", "in_order=1\n", "null=-14 kept=1\n",
            "code=-14 kept=1\n", "stub=-14 kept=1\n", "straddling=-14 kept=1\n" })
        EXPECT_TRUE(contains(result.out, line)) << "missing: " << line << "\n" << result.out;
    // Deaths by signal are reported on the console, so its being empty shows that the faults on
    // bad pointers became answers and did not end the guest.
    EXPECT_EQ(result.console, "");
}

TEST(CallStub, ASignalDuringCallsInTheStubRunsItsHandlerWhoseCallsAreRightToo)
{
    HostResult result = stub_probe("signal-in-stub", { "--trap=patch" });
    ASSERT_EQ(result.status, 0) << result.err << result.console;
    // The counts are matched as one line, so one wrong answer, inside the handler or outside it,
    // fails the test. The handler runs in the first process and must see pid 1.
    EXPECT_TRUE(
        contains(result.out, "handled=1 wrong=0 wrong_pid=0 handler_time=0 handler_pid=1\n"))
        << result.out;
}

TEST(CallStub, SigsysCanBeNeitherCaughtNorIgnored)
{
    for (const char* trap : { "--trap=patch", "--trap=seccomp", "--trap=ptrace" }) {
        HostResult result = stub_probe("sigsys", { trap });
        ASSERT_EQ(result.status, 0) << trap << result.err;
        // SIGCHLD is the control: its handler is accepted, so the two refusals concern SIGSYS and
        // not the installing of handlers as such.
        EXPECT_TRUE(contains(result.out, "catch_sigsys=-1\nignore_sigsys=-1\ncatch_sigchld=0\n"))
            << trap << result.out;
    }
}

TEST(CallStubPage, EntriesFaultAroundThemAndHoldThePid)
{
    using spawn::kernel::CallStub;
    // Zero stands for no known clock, and the page must then have no time entry; the other value
    // is a clock address. What does not depend on the clock is checked for both.
    for (GuestClock clock : { 0u, 0xf7ffd5a0u }) {
        CallStub::Page page = CallStub::page(0x1234, clock);
        EXPECT_EQ(page[CallStub::getpid_entry], std::byte(0xa1)); // mov moffs32, %eax
        // The pid is stored low byte first: 0x1234 becomes 34 12.
        EXPECT_EQ(page[CallStub::pid_slot], std::byte(0x34));
        EXPECT_EQ(page[CallStub::pid_slot + 1], std::byte(0x12));
        EXPECT_EQ(page[CallStub::channel_slot], std::byte(0)); // no channel until the host says
        // The store offsets count from this entry, not from the start of the page. 0x89 is a mov
        // from a register to memory; without a clock there is filler, 0xcc, in its place.
        uint32_t entry = CallStub::gettimeofday_entry;
        // The time entry's stores where the host looks for their faults.
        EXPECT_EQ(page[entry + CallStub::gettimeofday_stores[0]], std::byte(clock ? 0x89 : 0xcc));
        EXPECT_EQ(page[entry + CallStub::gettimeofday_stores[1]], std::byte(clock ? 0x89 : 0xcc));
        // Forwarding entries: `mov $n,%eax; jmp`, for the calls the host
        // serves without a stop, and only with a channel.
        auto forward = CallStub::entry_for(SC_read, bool(clock), true);
        ASSERT_TRUE(forward.has_value());
        // entry_for() answers a guest address, while the page is indexed from 0, so the stub's
        // address is taken off first.
        uint32_t at = *forward - CallStub::address;
        EXPECT_EQ(page[at], std::byte(0xb8));
        EXPECT_EQ(page[at + 1], std::byte(SC_read));
        EXPECT_EQ(page[at + 5], std::byte(0xe9));
        // Without a channel there is no entry for read, and exit and fork have none even with one;
        // such calls have to go through the trap.
        EXPECT_FALSE(CallStub::entry_for(SC_read, bool(clock), false).has_value());
        EXPECT_FALSE(CallStub::entry_for(SC_exit, bool(clock), true).has_value());
        EXPECT_FALSE(CallStub::entry_for(SC_fork, bool(clock), true).has_value());
        // int3 between the pieces: after the getpid entry, after the time
        // entry, after each forwarding entry's 10 bytes, around the slots.
        auto is_filler = [&](uint32_t from, uint32_t to) {
            // The end is not included, and an empty range passes.
            for (uint32_t i = from; i < to; ++i)
                if (page[i] != std::byte(CallStub::filler))
                    return false;
            return true;
        };
        EXPECT_TRUE(is_filler(16, CallStub::gettimeofday_entry));
        EXPECT_TRUE(
            is_filler(CallStub::gettimeofday_entry + (clock ? 64 : 0), CallStub::forward_code));
        // An entry that starts with 0xb8 holds a 5-byte mov and a 5-byte jmp, so filler begins at
        // its byte 10. An entry without code must be filler from its first byte.
        for (uint32_t e = CallStub::forward_entries; e < CallStub::pid_slot;
             e += CallStub::forward_entry_size)
            EXPECT_TRUE(is_filler(
                e + (page[e] == std::byte(0xb8) ? 10 : 0), e + CallStub::forward_entry_size))
                << e;
        EXPECT_TRUE(is_filler(CallStub::clock_slot + 4, CallStub::size));
        // One trap instruction in the page, the futex wait the filter lets
        // through; no sysenter (0F 34) or syscall (0F 05) anywhere.
        std::vector<uint32_t> traps;
        // Looks at every pair of neighbouring bytes, not just where instructions start, because a
        // jump into the middle of an instruction would run whatever bytes lie there.
        for (uint32_t i = 0; i + 1 < CallStub::size; ++i) {
            auto a = uint8_t(page[i]), b = uint8_t(page[i + 1]);
            // The trap is two bytes long, so i + 2 is the address just behind it, which is what
            // forward_wait_trap_end() gives. Comparing the whole list also rules out a second
            // trap.
            if (a == 0xcd && b == 0x80)
                traps.push_back(CallStub::address + i + 2);
            EXPECT_FALSE(a == 0x0f && (b == 0x34 || b == 0x05)) << i;
        }
        EXPECT_EQ(traps, std::vector<uint32_t> { CallStub::forward_wait_trap_end() });
    }
}

TEST(CallStubPage, OnlyTheSystemsShapeOfSiteIsRewritten)
{
    using spawn::kernel::CallStub;
    using Site = std::array<std::byte, CallStub::site_size>;
    // The lists below hold seven bytes, five of mov and two of trap; a list longer than the array
    // would write past it.
    auto site = [](std::initializer_list<int> bytes) {
        Site s {};
        size_t i = 0;
        for (int b : bytes)
            s[i++] = std::byte(b);
        return s;
    };
    // B8 is followed by the call number in four bytes, low byte first. The 1 in the next case's
    // top byte makes the number 0x0100000b, which a check of the low byte alone would take for 11.
    EXPECT_TRUE(CallStub::is_call_site(site({ 0xb8, 11, 0, 0, 0, 0xcd, 0x80 }), 11));
    EXPECT_FALSE(CallStub::is_call_site(site({ 0xb8, 11, 0, 0, 1, 0xcd, 0x80 }), 11));
    EXPECT_FALSE(CallStub::is_call_site(site({ 0xb8, 12, 0, 0, 0, 0xcd, 0x80 }), 11));
    EXPECT_FALSE(CallStub::is_call_site(site({ 0xb9, 11, 0, 0, 0, 0xcd, 0x80 }), 11));
    // E8 marks a site that is already a call, so a rewritten site is not taken for a fresh one.
    EXPECT_FALSE(CallStub::is_call_site(site({ 0xe8, 11, 0, 0, 0, 0xcd, 0x80 }), 11));
    EXPECT_FALSE(CallStub::is_call_site(site({ 0xb8, 11, 0, 0, 0, 0xcd, 0x81 }), 11));
    // The call lands on the entry from the byte after the 5-byte call.
    auto call = CallStub::call_bytes(0x00401007, CallStub::address);
    // Puts the 32-bit distance together from its low byte up. The first argument of call_bytes is
    // the end of the 7-byte site, so the site starts at 0x00401000 and the call ends at
    // 0x00401005. The unsigned sum wraps, so a target below the site works too.
    uint32_t relative = uint32_t(call[1]) | uint32_t(call[2]) << 8 | uint32_t(call[3]) << 16
        | uint32_t(call[4]) << 24;
    EXPECT_EQ(call[0], std::byte(0xe8));
    EXPECT_EQ(0x00401005u + relative, CallStub::address);
    EXPECT_FALSE(CallStub::entry_for(12, true, false).has_value());
    // getpid needs neither clock nor channel, while call 18, gettimeofday, has an entry without a
    // channel only if the clock is known.
    EXPECT_EQ(CallStub::entry_for(11, false, false), CallStub::address + CallStub::getpid_entry);
    EXPECT_FALSE(CallStub::entry_for(18, false, false).has_value());
    EXPECT_EQ(
        CallStub::entry_for(18, true, false), CallStub::address + CallStub::gettimeofday_entry);
}

namespace {

// A vDSO-shaped image: a dynamic symbol table of two entries, the second
// __vdso_gettimeofday at offset 0x5a0.
struct VdsoImage {
    std::vector<std::byte> bytes = std::vector<std::byte>(4096);
    static constexpr uint32_t sections = 0x100, symbols = 0x200, names = 0x300;
    static constexpr char name_table[] = "\0__vdso_time\0__vdso_gettimeofday";

    // Views the bytes at an offset as an ELF structure, without a bounds check. Resizing the
    // vector invalidates such references.
    template<typename T> T& at(uint32_t offset)
    {
        return *reinterpret_cast<T*>(bytes.data() + offset);
    }
    Elf32_Ehdr& header() { return at<Elf32_Ehdr>(0); }
    Elf32_Shdr& section(int i) { return at<Elf32_Shdr>(sections + i * sizeof(Elf32_Shdr)); }
    Elf32_Sym& symbol(int i) { return at<Elf32_Sym>(symbols + i * sizeof(Elf32_Sym)); }

    // Section 0 and symbol 0 stay zeroed, as the empty first entries of ELF tables. The three
    // section headers end at 0x178 and the two symbols at 0x220, so no table runs into the next.
    VdsoImage()
    {
        memcpy(header().e_ident, ELFMAG, SELFMAG);
        header().e_ident[EI_CLASS] = ELFCLASS32;
        header().e_machine = EM_386;
        header().e_shoff = sections;
        header().e_shentsize = sizeof(Elf32_Shdr);
        header().e_shnum = 3;
        section(1).sh_type = SHT_DYNSYM;
        section(1).sh_offset = symbols;
        section(1).sh_size = 2 * sizeof(Elf32_Sym);
        // The link leads from the symbol table to its names: section 2, the string table.
        section(1).sh_link = 2;
        section(2).sh_type = SHT_STRTAB;
        section(2).sh_offset = names;
        section(2).sh_size = sizeof name_table;
        memcpy(bytes.data() + names, name_table, sizeof name_table);
        // Offset 0 holds the empty name, 1 to 11 "__vdso_time" and 12 its zero, so the wanted name
        // starts at 13.
        symbol(1).st_name = 13;
        symbol(1).st_value = 0x5a0;
        symbol(1).st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
        // Any section index but 0 would do, since 0 is SHN_UNDEF and marks a symbol that is not
        // defined here.
        symbol(1).st_shndx = 1;
    }
};

} // namespace

TEST(CallStubPage, TheVdsoClockIsFoundOnlyInAWellFormedImage)
{
    using spawn::kernel::CallStub;
    constexpr uint32_t base = 0xf7ffc000;
    // The symbol's value is an offset into the image, so the answer is 0xf7ffc000 + 0x5a0 =
    // 0xf7ffc5a0.
    EXPECT_EQ(CallStub::find_vdso_gettimeofday(VdsoImage().bytes, base), base + 0x5a0);
    // Each spoils one thing; none is found, nothing is read out of bounds.
    const struct {
        const char* name;
        void (*spoil)(VdsoImage&);
    } spoiled[] = {
        { "not ELF", [](VdsoImage& v) { v.bytes[1] = std::byte('X'); } },
        { "64-bit", [](VdsoImage& v) { v.header().e_ident[EI_CLASS] = ELFCLASS64; } },
        { "truncated", [](VdsoImage& v) { v.bytes.resize(VdsoImage::names + 8); } },
        { "sections past the end", [](VdsoImage& v) { v.header().e_shoff = 0xfffffff0; } },
        { "no symbols in sections to past the end",
            [](VdsoImage& v) {
                // With no symbol table to stop at, the search goes on through the headers: 65535
                // of them at 40 bytes each would reach far beyond the 4096 bytes.
                v.section(1).sh_type = SHT_PROGBITS;
                v.header().e_shnum = 0xffff;
            } },
        { "names section past the end", [](VdsoImage& v) { v.section(1).sh_link = 0x7fffffff; } },
        { "symbols past the end", [](VdsoImage& v) { v.section(1).sh_offset = 0xfffffff8; } },
        { "name past its table", [](VdsoImage& v) { v.section(2).sh_size = 20; } },
        { "name offset huge", [](VdsoImage& v) { v.symbol(1).st_name = 0xfffffff0; } },
        { "another name", [](VdsoImage& v) { v.symbol(1).st_name = 1; } },
        { "not a function",
            [](VdsoImage& v) { v.symbol(1).st_info = ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT); } },
        { "undefined", [](VdsoImage& v) { v.symbol(1).st_shndx = SHN_UNDEF; } },
        { "outside the image", [](VdsoImage& v) { v.symbol(1).st_value = 0x10000; } },
    };
    for (auto& s : spoiled) {
        // A fresh image for each case, so that exactly one thing is wrong with it. The answer 0 is
        // also what CallStub::page() takes as "no clock".
        VdsoImage image;
        s.spoil(image);
        EXPECT_EQ(CallStub::find_vdso_gettimeofday(image.bytes, base), 0u) << s.name;
    }
}
