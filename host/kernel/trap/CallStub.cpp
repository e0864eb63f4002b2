// The call stub and the rewriting of call sites (--trap=patch): see
// CallStub.h for what the page holds and why it grants a guest nothing.

#include "CallStub.h"

#include "CallChannel.h"
#include "LinuxI386.h"
#include "abi/syscall_table.h"
#include "kernel/Kernel.h"
#include "kernel/calls/CallTable.h"
#include "kernel/calls/LinuxErrors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <linux/futex.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <vector>

namespace spawn::kernel {

namespace {

// Sites rewritten per program at most: each costs the host a look at the
// program's mappings, once.
constexpr uint32_t max_patched_sites = 4096;
// Trapped calls that could have been forwarded, before a program is given
// its channel.
constexpr uint32_t traps_before_channel = 8;

void put(CallStub::Page& page, uint32_t& at, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t byte : bytes)
        page[at++] = std::byte(byte);
}

void put_word(CallStub::Page& page, uint32_t& at, uint32_t value)
{
    put(page, at,
        { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) });
}

// Numbers the channel forwards, each with its entry's slot.
struct ForwardSlots {
    std::array<int16_t, call_index_size> slots {};
    uint32_t count = 0;

    ForwardSlots()
    {
        slots.fill(-1);
        for (uint32_t number = 0; number < call_index_size; ++number) {
            const CallRow* row = find_call(number);
            if (row && row->path == CallPath::Forwarded && count < CallStub::max_forward_entries)
                slots[number] = int16_t(count++);
        }
    }
    std::optional<uint32_t> slot_of(uint32_t number) const
    {
        if (number >= slots.size() || slots[number] < 0)
            return std::nullopt;
        return uint32_t(slots[number]);
    }
};

const ForwardSlots& forward_slots()
{
    static const ForwardSlots slots;
    return slots;
}

// Code with jumps (near ones, rel32) to labels bound before or after.
class Assembler {
public:
    Assembler(CallStub::Page& page, uint32_t at)
        : m_page(page)
        , m_at(at)
    {
    }
    uint32_t here() const { return m_at; }
    void bytes(std::initializer_list<uint8_t> code) { put(m_page, m_at, code); }
    void word(uint32_t value) { put_word(m_page, m_at, value); }
    // A conditional jump (its short opcode: je, jne, jg) or, with
    // jmp (0xeb), an unconditional one.
    void jump(uint8_t short_op, int label)
    {
        if (short_op == jmp)
            bytes({ 0xe9 });
        else
            bytes({ 0x0f, uint8_t(short_op + 0x10) });
        m_fixups.push_back({ m_at, label });
        word(0);
    }
    int new_label()
    {
        m_labels.push_back(0);
        return int(m_labels.size() - 1);
    }
    void bind(int label) { m_labels[size_t(label)] = m_at; }
    void resolve()
    {
        for (auto [at, label] : m_fixups) {
            uint32_t to = m_labels[size_t(label)] - (at + 4);
            uint32_t place = at;
            put_word(m_page, place, to);
        }
    }

    static constexpr uint8_t je = 0x74, jne = 0x75, jg = 0x7f, jmp = 0xeb;

private:
    CallStub::Page& m_page;
    uint32_t m_at;
    std::vector<uint32_t> m_labels;
    std::vector<std::pair<uint32_t, int>> m_fixups;
};

constexpr uint8_t je = Assembler::je, jne = Assembler::jne, jg = Assembler::jg,
                  jmp = Assembler::jmp;

// Writes the forwarding code and its entries; answers where its trap ends.
GuestAddress put_forwarding(CallStub::Page& page)
{
    constexpr GuestAddress channel = ChannelLayout::address;
    constexpr GuestAddress state = channel + ChannelLayout::state;
    auto compare_zero = [](Assembler& a, GuestAddress at) { // cmpl $0, at
        a.bytes({ 0x83, 0x3d });
        a.word(at);
        a.bytes({ 0x00 });
    };
    auto store = [](Assembler& a, GuestAddress at, uint32_t value) { // movl $value, at
        a.bytes({ 0xc7, 0x05 });
        a.word(at);
        a.word(value);
    };

    // Entered with the number in eax and the site's return address (its CD
    // 80) on the stack; every register but eax is kept, as the trap does.
    Assembler a(page, CallStub::forward_code);
    int fallback = a.new_label(), wait = a.new_label(), spin = a.new_label(), awake = a.new_label(),
        answered = a.new_label(), withdraw = a.new_label(), asleep = a.new_label();
    compare_zero(a, CallStub::address + CallStub::channel_slot);
    a.jump(je, fallback); // no channel (yet): trap
    compare_zero(a, channel + ChannelLayout::busy);
    a.jump(jne, fallback); // a handler called from inside the stub: trap
    compare_zero(a, channel + ChannelLayout::host_asleep);
    a.jump(jne, asleep); // the host sleeps until a stop: trap, which wakes it
    store(a, channel + ChannelLayout::busy, 1);
    a.bytes({ 0xa3 }); // mov %eax, number
    a.word(channel + ChannelLayout::number);
    a.bytes({ 0x89, 0x15 }); // mov %edx, arg1
    a.word(channel + ChannelLayout::arg1);
    a.bytes({ 0x89, 0x0d }); // mov %ecx, arg2
    a.word(channel + ChannelLayout::arg2);
    a.bytes({ 0x89, 0x1d }); // mov %ebx, arg3
    a.word(channel + ChannelLayout::arg3);
    a.bytes({ 0x53, 0x51, 0x52, 0x56, 0x50 }); // push %ebx, %ecx, %edx, %esi, %eax
    a.bytes({ 0xb9, 0x01, 0x00, 0x00, 0x00 }); // mov $1, %ecx
    a.bytes({ 0x87, 0x0d }); // xchg %ecx, state: posted, with a full fence
    a.word(state);
    compare_zero(a, channel + ChannelLayout::host_asleep);
    a.jump(jne, withdraw); // it went to sleep meanwhile
    a.bind(wait);
    a.bytes({ 0x8b, 0x0d }); // mov spins, %ecx
    a.word(channel + ChannelLayout::spins);
    a.bind(spin);
    compare_zero(a, state);
    a.jump(je, answered);
    a.bytes({ 0xf3, 0x90, 0x49 }); // pause; dec %ecx
    a.jump(jg, spin);
    store(a, channel + ChannelLayout::guest_asleep, 1);
    a.bytes({ 0xf0, 0x83, 0x0c, 0x24, 0x00 }); // lock orl $0, (%esp): a full fence
    a.bytes({ 0x8b, 0x15 }); // mov state, %edx: what futex must still find there
    a.word(state);
    a.bytes({ 0x85, 0xd2 }); // test %edx, %edx
    a.jump(je, awake);
    a.bytes({ 0xb8 }); // futex(state, FUTEX_WAIT, %edx, no timeout)
    a.word(linux_i386::futex);
    a.bytes({ 0xbb });
    a.word(state);
    a.bytes({ 0x31, 0xc9, 0x31, 0xf6 }); // xor %ecx, %ecx (FUTEX_WAIT); xor %esi, %esi
    a.bytes({ 0xcd, 0x80 });
    GuestAddress wait_end = CallStub::address + a.here();
    a.bind(awake);
    store(a, channel + ChannelLayout::guest_asleep, 0);
    a.jump(jmp, wait);
    a.bind(answered);
    a.bytes({ 0x58, 0x5e, 0x5a, 0x59, 0x5b }); // pop %eax, %esi, %edx, %ecx, %ebx
    a.bytes({ 0xa1 }); // mov result, %eax
    a.word(channel + ChannelLayout::result);
    store(a, channel + ChannelLayout::busy, 0);
    a.bytes({ 0x83, 0x04, 0x24, 0x02, 0xc3 }); // addl $2, (%esp): past the CD 80; ret
    a.bind(withdraw);
    // Take the call back unless the host took it first (state 2) or has
    // answered it (0): lock cmpxchg of 0 into state where it is still 1.
    a.bytes({ 0xb8, 0x01, 0x00, 0x00, 0x00, 0x31, 0xc9 }); // mov $1, %eax; xor %ecx, %ecx
    a.bytes({ 0xf0, 0x0f, 0xb1, 0x0d }); // lock cmpxchg %ecx, state
    a.word(state);
    a.jump(jne, wait);
    store(a, channel + ChannelLayout::busy, 0);
    a.bytes({ 0x58, 0x5e, 0x5a, 0x59, 0x5b }); // pop %eax, %esi, %edx, %ecx, %ebx
    a.bind(asleep);
    // Says why it traps: the host then moves it back beside (Kernel::place_guest).
    store(a, channel + ChannelLayout::fell_back, 1);
    a.bind(fallback);
    a.bytes({ 0xc3 }); // ret: to the site's CD 80, the number in eax
    a.resolve();

    for (uint32_t number = 0; number < call_index_size; ++number) {
        auto slot = forward_slots().slot_of(number);
        if (!slot)
            continue;
        uint32_t entry = CallStub::forward_entries + *slot * CallStub::forward_entry_size;
        Assembler e(page, entry);
        e.bytes({ 0xb8 }); // mov $number, %eax
        e.word(number);
        e.bytes({ 0xe9 }); // jmp forward_code
        e.word(CallStub::forward_code - (entry + 10));
    }
    return wait_end;
}

// Whether [address, address + length) lies in one private mapping that is
// executable and not writable, other than the vDSO and the stub: the
// program's own code, whose rewriting reaches no file and no other process.
bool in_private_code(pid_t linux_pid, GuestAddress address, uint32_t length)
{
    std::ifstream maps("/proc/" + std::to_string(linux_pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        if (sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3)
            continue;
        if (address < start || address >= end)
            continue;
        return uint64_t(address) + length <= end && std::strcmp(permissions, "r-xp") == 0
            && start != CallStub::address && line.find('[') == std::string::npos;
    }
    return false;
}

// The vDSO's gettimeofday, found in the image Linux mapped into the guest.
GuestAddress vdso_gettimeofday(const Process& p)
{
    constexpr uint32_t largest_vdso = 64 * 1024;
    if (!p.vdso_start || p.vdso_end <= p.vdso_start || p.vdso_end - p.vdso_start > largest_vdso)
        return 0;
    std::vector<std::byte> image(p.vdso_end - p.vdso_start);
    if (!p.memory().read(p.vdso_start, image))
        return 0;
    return CallStub::find_vdso_gettimeofday(image, p.vdso_start);
}

} // namespace

CallStub::Page CallStub::page(int32_t pid, GuestAddress vdso_gettimeofday)
{
    Page page;
    page.fill(std::byte(filler));
    uint32_t at = getpid_entry;
    put(page, at, { 0xa1 }); // mov pid_slot, %eax
    put_word(page, at, address + pid_slot);
    put(page, at, { 0x83, 0x04, 0x24, 0x02 }); // addl $2, (%esp): past the CD 80
    put(page, at, { 0xc3 }); // ret
    if (vdso_gettimeofday) {
        // The vDSO function may change eax, ecx and edx; the trap changes
        // only eax. Stack from esp: seconds, microseconds, edx, ecx, return.
        at = gettimeofday_entry;
        put(page, at, { 0x51, 0x52 }); // push %ecx; push %edx
        put(page, at, { 0x83, 0xec, 0x08 }); // sub $8, %esp
        put(page, at, { 0x6a, 0x00 }); // push $0: no time zone
        put(page, at, { 0x8d, 0x44, 0x24, 0x04, 0x50 }); // lea 4(%esp), %eax; push %eax
        put(page, at, { 0xff, 0x15 }); // call *clock_slot
        put_word(page, at, address + clock_slot);
        put(page, at, { 0x83, 0xc4, 0x08 }); // add $8, %esp
        put(page, at, { 0x85, 0xc0, 0x75, 0x1c }); // test %eax, %eax; jnz fallback
        put(page, at, { 0x8b, 0x54, 0x24, 0x08 }); // mov 8(%esp), %edx: the caller's pointer
        put(page, at, { 0x8b, 0x04, 0x24 }); // mov (%esp), %eax
        put(page, at, { 0x89, 0x02 }); // store: mov %eax, (%edx)
        put(page, at, { 0x8b, 0x44, 0x24, 0x04 }); // mov 4(%esp), %eax
        put(page, at, { 0x89, 0x42, 0x04 }); // store: mov %eax, 4(%edx)
        put(page, at, { 0x31, 0xc0 }); // xor %eax, %eax
        put(page, at, { 0x83, 0xc4, 0x08, 0x5a, 0x59 }); // add $8, %esp; pop %edx; pop %ecx
        put(page, at, { 0x83, 0x04, 0x24, 0x02, 0xc3 }); // addl $2, (%esp); ret
        // fallback: back to the site's CD 80 with the call's registers.
        put(page, at, { 0x83, 0xc4, 0x08, 0x5a, 0x59 }); // add $8, %esp; pop %edx; pop %ecx
        put(page, at, { 0xb8 }); // mov $SC_gettimeofday, %eax
        put_word(page, at, SC_gettimeofday);
        put(page, at, { 0xc3 }); // ret
        at = clock_slot;
        put_word(page, at, vdso_gettimeofday);
    }
    put_forwarding(page);
    at = pid_slot;
    put_word(page, at, uint32_t(pid));
    at = channel_slot;
    put_word(page, at, 0); // until the channel is mapped
    return page;
}

std::optional<GuestAddress> CallStub::entry_for(uint32_t number, bool has_clock, bool has_channel)
{
    if (number == SC_getpid)
        return address + getpid_entry;
    if (number == SC_gettimeofday && has_clock)
        return address + gettimeofday_entry;
    if (has_channel) {
        if (auto slot = forward_slots().slot_of(number))
            return address + forward_entries + *slot * forward_entry_size;
    }
    return std::nullopt;
}

GuestAddress CallStub::forward_wait_trap_end()
{
    static const GuestAddress end = [] {
        Page page;
        return put_forwarding(page);
    }();
    return end;
}

GuestAddress CallStub::find_vdso_gettimeofday(std::span<const std::byte> image, GuestAddress base)
{
    auto read = [&](uint64_t offset, auto& value) {
        if (offset + sizeof value > image.size())
            return false;
        std::memcpy(&value, image.data() + offset, sizeof value);
        return true;
    };
    Elf32_Ehdr header;
    if (!read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_machine != EM_386
        || header.e_shentsize != sizeof(Elf32_Shdr))
        return 0;
    for (uint32_t i = 0; i < header.e_shnum; ++i) {
        Elf32_Shdr symbols;
        if (!read(uint64_t(header.e_shoff) + uint64_t(i) * sizeof symbols, symbols))
            return 0;
        if (symbols.sh_type != SHT_DYNSYM)
            continue;
        Elf32_Shdr names;
        if (!read(uint64_t(header.e_shoff) + uint64_t(symbols.sh_link) * sizeof names, names))
            return 0;
        constexpr std::string_view wanted = "__vdso_gettimeofday";
        for (uint64_t at = 0; at + sizeof(Elf32_Sym) <= symbols.sh_size; at += sizeof(Elf32_Sym)) {
            Elf32_Sym symbol;
            if (!read(uint64_t(symbols.sh_offset) + at, symbol))
                return 0;
            uint64_t name = uint64_t(names.sh_offset) + symbol.st_name;
            if (ELF32_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF
                || name + wanted.size() + 1 > image.size()
                || name + wanted.size() + 1 > uint64_t(names.sh_offset) + names.sh_size)
                continue;
            if (std::memcmp(image.data() + name, wanted.data(), wanted.size() + 1) == 0)
                return symbol.st_value < image.size() ? base + symbol.st_value : 0;
        }
    }
    return 0;
}

std::array<std::byte, 5> CallStub::call_bytes(GuestAddress after_trap, GuestAddress entry)
{
    GuestAddress site = after_trap - site_size;
    uint32_t relative = entry - (site + 5);
    return { std::byte(0xe8), std::byte(relative), std::byte(relative >> 8),
        std::byte(relative >> 16), std::byte(relative >> 24) };
}

bool CallStub::is_call_site(const std::array<std::byte, site_size>& bytes, uint32_t number)
{
    uint32_t immediate = uint32_t(bytes[1]) | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]) << 16
        | uint32_t(bytes[4]) << 24;
    return bytes[0] == std::byte(0xb8) && immediate == number && bytes[5] == std::byte(0xcd)
        && bytes[6] == std::byte(0x80);
}

bool Kernel::patch_call_site(Process& p)
{
    uint32_t number = p.entry_registers.call_number();
    // Answered in the stub, or forwarded (the time is, when the vDSO has no
    // clock; a stub not placed yet is taken to have one).
    bool has_clock = p.call_stub ? p.call_stub_clock : true;
    bool forwarded = forwarding_enabled() && CallStub::entry_for(number, false, true)
        && !CallStub::entry_for(number, has_clock, false);
    // The trace, the timeline and the debugger show every call, and a failed
    // call stays failed: none may be answered where the host does not see it.
    if (m_config.trap != TrapMode::Patch || !CallStub::entry_for(number, true, forwarded)
        || !m_observers.empty() || m_gdb
        || (m_config.fail_call_number >= 0 && uint32_t(m_config.fail_call_number) == number))
        return false;
    // A program pays for its channel (and for the stub, when the stub only
    // forwards for it) once it has made a few calls that could be
    // forwarded: one that execs or exits soon never does.
    if (forwarded && !p.channel && ++p.forwardable_traps < traps_before_channel)
        return false;
    if (!p.call_stub) {
        if (p.call_stub_tried)
            return false;
        // Placed at the first call it could take: a program that makes none
        // (one that execs or exits at once) never pays for it.
        p.call_stub_tried = true;
        settle(p, place_call_stub(p));
        return true;
    }
    if (forwarded && !p.channel && !p.channel_tried) {
        settle(p, place_call_channel(p));
        return true;
    }
    rewrite_call_site(p);
    return false;
}

CallAnswer Kernel::place_call_stub(Process&)
{
    LinuxCall mmap2 { linux_i386::mmap2, CallStub::address, CallStub::size, PROT_READ | PROT_EXEC,
        MAP_PRIVATE | MAP_ANONYMOUS | linux_i386::map_fixed_noreplace, uint32_t(-1), 0 };
    return CallAnswer::reissue(mmap2, [this](CallContext& context, int32_t address) {
        Process& process = context.process;
        if (linux_i386::failed(address))
            return serve(process); // the address is taken: this program runs unpatched
        if (uint32_t(address) != CallStub::address) {
            // A Linux that took the address as a hint: give the page back.
            LinuxCall munmap { linux_i386::munmap, uint32_t(address), CallStub::size, 0, 0, 0, 0 };
            return CallAnswer::reissue(munmap,
                [this](CallContext& unpatched, int32_t) { return serve(unpatched.process); });
        }
        GuestAddress clock = vdso_gettimeofday(process);
        CallStub::Page page = CallStub::page(process.pid, clock);
        if (!process.memory().write_past_protection(CallStub::address, page)) {
            end_process(process, SIGKILL, "could not be given its call stub");
            return CallAnswer::ended();
        }
        process.call_stub = true;
        process.call_stub_clock = clock != 0;
        uint32_t number = process.entry_registers.call_number();
        if (forwarding_enabled() && !CallStub::entry_for(number, process.call_stub_clock, false)
            && CallStub::entry_for(number, false, true))
            return place_call_channel(process);
        rewrite_call_site(process);
        return serve(process);
    });
}

void Kernel::rewrite_call_site(Process& p)
{
    uint32_t number = p.entry_registers.call_number();
    auto entry = CallStub::entry_for(number, p.call_stub_clock, p.channel != nullptr);
    if (!entry || p.patched_sites >= max_patched_sites)
        return;
    GuestAddress after_trap = p.entry_registers.eip();
    GuestAddress site = after_trap - CallStub::site_size;
    // A trap seen before that is no site of the system's shape stays so (a
    // guest cannot write its code): no look at its bytes each time.
    auto& known = p.not_call_sites;
    if (std::find(known.begin(), known.end(), after_trap) != known.end())
        return;
    auto bytes = p.memory().read_value<std::array<std::byte, CallStub::site_size>>(site);
    if (!bytes || !CallStub::is_call_site(*bytes, number)
        || !in_private_code(p.linux_pid, site, CallStub::site_size)) {
        known[p.not_call_sites_next++ % known.size()] = after_trap;
        return;
    }
    auto call = CallStub::call_bytes(after_trap, *entry);
    if (p.memory().write_past_protection(site, call))
        ++p.patched_sites;
}

bool Kernel::give_call_stub_to_fork_child(Process& child)
{
    // The child's copy of the page still holds its parent's pid, and says
    // the channel is mapped, which the child's is not (it is "don't fork"):
    // both share one word, one peek and one poke, cheaper at every fork than
    // opening the child's memory file. The child's first forwarded call
    // traps, and is given its own channel.
    static_assert(CallStub::pid_slot % 8 == 0 && CallStub::channel_slot == CallStub::pid_slot + 4);
    if (!child.call_stub)
        return true;
    auto* word = reinterpret_cast<void*>(uintptr_t(CallStub::address + CallStub::pid_slot));
    errno = 0;
    long value = ptrace(PTRACE_PEEKDATA, child.linux_pid, word, nullptr);
    if (errno != 0)
        return false;
    (void)value;
    value = long(uint32_t(child.pid)); // the channel slot: 0
    return ptrace(PTRACE_POKEDATA, child.linux_pid, word, reinterpret_cast<void*>(value)) == 0;
}

bool Kernel::recover_call_stub_fault(Process& p)
{
    // A fault at one of the time entry's stores is the caller's bad
    // pointer: the call answers 14 and returns past its CD 80, with the
    // registers it had, as the trapped call would.
    if (!p.call_stub_clock)
        return false;
    Registers registers;
    if (ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw) < 0
        || !registers.in_compat_mode())
        return false;
    GuestAddress entry = CallStub::address + CallStub::gettimeofday_entry;
    if (registers.eip() != entry + CallStub::gettimeofday_stores[0]
        && registers.eip() != entry + CallStub::gettimeofday_stores[1])
        return false;
    // seconds, microseconds, edx, ecx, return address
    auto frame = p.memory().read_value<std::array<uint32_t, 5>>(registers.esp());
    if (!frame)
        return false;
    registers.raw.rdx = (*frame)[2];
    registers.raw.rcx = (*frame)[3];
    registers.raw.rip = (*frame)[4] + 2;
    registers.raw.rsp = registers.esp() + 20;
    registers.set_result(-E_FAULT);
    if (ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw) < 0)
        return false;
    resume(p);
    return true;
}

bool Kernel::refuse_vdso_call(Process& p)
{
    // The vDSO's own way into Linux when its clock cannot be read in user
    // space: not a call of the system (its numbers are Linux's). Refused,
    // the time entry returns to the site's trap instead.
    uint32_t number = p.entry_registers.call_number();
    GuestAddress at = p.entry_registers.eip();
    if (!p.call_stub_clock || at < p.vdso_start || at >= p.vdso_end
        || number == linux_i386::sigreturn || number == linux_i386::rt_sigreturn)
        return false;
    observe([&p](Observer& observer) { observer.call_entered(p); });
    settle(p, CallAnswer::error(E_NOSYS));
    return true;
}

} // namespace spawn::kernel
