// The call stub and the rewriting of call sites (--trap=patch): see
// CallStub.h for what the page holds and why it grants a guest nothing.

#include "CallStub.h"

#include "Kernel.h"
#include "LinuxErrors.h"
#include "LinuxI386.h"
#include "abi/syscall_table.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <vector>

namespace spawn::kernel {

namespace {

constexpr uint32_t map_fixed_noreplace = 0x100000;
// Sites rewritten per program at most: each costs the host a look at the
// program's mappings, once.
constexpr uint32_t max_patched_sites = 4096;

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
    at = pid_slot;
    put_word(page, at, uint32_t(pid));
    return page;
}

std::optional<GuestAddress> CallStub::entry_for(uint32_t number, bool has_clock)
{
    if (number == SC_getpid)
        return address + getpid_entry;
    if (number == SC_gettimeofday && has_clock)
        return address + gettimeofday_entry;
    return std::nullopt;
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
    // The trace and the timeline show every call, and a failed call stays
    // failed: none may be answered where the host does not see it.
    if (m_config.trap != TrapMode::Patch || !CallStub::entry_for(number, true) || m_trace.enabled()
        || m_timeline
        || (m_config.fail_call_number >= 0 && uint32_t(m_config.fail_call_number) == number))
        return false;
    if (p.call_stub) {
        rewrite_call_site(p);
        return false;
    }
    if (p.call_stub_tried)
        return false;
    // Placed at the first call it could answer: a program that makes none
    // (one that execs or exits at once) never pays for it.
    p.call_stub_tried = true;
    settle(p, place_call_stub(p));
    return true;
}

CallAnswer Kernel::place_call_stub(Process&)
{
    LinuxCall mmap2 { linux_i386::mmap2, CallStub::address, CallStub::size, PROT_READ | PROT_EXEC,
        MAP_PRIVATE | MAP_ANONYMOUS | map_fixed_noreplace, uint32_t(-1), 0 };
    return CallAnswer::reissue(mmap2, [this](Process& process, int32_t address) {
        if (linux_i386::failed(address))
            return serve(process); // the address is taken: this program runs unpatched
        if (uint32_t(address) != CallStub::address) {
            // A Linux that took the address as a hint: give the page back.
            LinuxCall munmap { linux_i386::munmap, uint32_t(address), CallStub::size, 0, 0, 0, 0 };
            return CallAnswer::reissue(
                munmap, [this](Process& unpatched, int32_t) { return serve(unpatched); });
        }
        GuestAddress clock = vdso_gettimeofday(process);
        CallStub::Page page = CallStub::page(process.pid, clock);
        if (!process.memory().write_past_protection(CallStub::address, page)) {
            end_process(process, SIGKILL, "could not be given its call stub");
            return CallAnswer::ended();
        }
        process.call_stub = true;
        process.call_stub_clock = clock != 0;
        rewrite_call_site(process);
        return serve(process);
    });
}

void Kernel::rewrite_call_site(Process& p)
{
    uint32_t number = p.entry_registers.call_number();
    auto entry = CallStub::entry_for(number, p.call_stub_clock);
    if (!entry || p.patched_sites >= max_patched_sites)
        return;
    GuestAddress after_trap = p.entry_registers.eip();
    GuestAddress site = after_trap - CallStub::site_size;
    auto bytes = p.memory().read_value<std::array<std::byte, CallStub::site_size>>(site);
    if (!bytes || !CallStub::is_call_site(*bytes, number)
        || !in_private_code(p.linux_pid, site, CallStub::site_size))
        return;
    auto call = CallStub::call_bytes(after_trap, *entry);
    if (p.memory().write_past_protection(site, call))
        ++p.patched_sites;
}

bool Kernel::give_call_stub_to_fork_child(Process& child)
{
    // The child's copy of the page still holds its parent's pid. The slot
    // shares a word with the clock's: one peek and one poke, cheaper at
    // every fork than opening the child's memory file.
    static_assert(CallStub::pid_slot % 8 == 0 && CallStub::clock_slot == CallStub::pid_slot + 4);
    if (!child.call_stub)
        return true;
    auto* word = reinterpret_cast<void*>(uintptr_t(CallStub::address + CallStub::pid_slot));
    errno = 0;
    long value = ptrace(PTRACE_PEEKDATA, child.linux_pid, word, nullptr);
    if (errno != 0)
        return false;
    value = long((uint64_t(value) & 0xffffffff00000000ull) | uint32_t(child.pid));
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
    if (m_trace.enabled())
        m_trace.begin_call(p.traced_call, nullptr, p.entry_registers, p.memory());
    settle(p, CallAnswer::error(E_NOSYS));
    return true;
}

} // namespace spawn::kernel
