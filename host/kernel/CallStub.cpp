// The call stub and the rewriting of call sites (--trap=patch): see
// CallStub.h for what the page holds and why it grants a guest nothing.

#include "CallStub.h"

#include "Kernel.h"
#include "LinuxI386.h"
#include "abi/syscall_table.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>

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

} // namespace

CallStub::Page CallStub::page(int32_t pid)
{
    Page page;
    page.fill(std::byte(filler));
    uint32_t at = getpid_entry;
    put(page, at, { 0xa1 }); // mov pid_slot, %eax
    put_word(page, at, address + pid_slot);
    put(page, at, { 0x83, 0x04, 0x24, 0x02 }); // addl $2, (%esp): past the CD 80
    put(page, at, { 0xc3 }); // ret
    at = pid_slot;
    put_word(page, at, uint32_t(pid));
    return page;
}

std::optional<GuestAddress> CallStub::entry_for(uint32_t number)
{
    if (number == SC_getpid)
        return address + getpid_entry;
    return std::nullopt;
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

CallAnswer Kernel::place_call_stub(Process& p)
{
    if (m_config.trap != TrapMode::Patch)
        return serve(p);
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
        CallStub::Page page = CallStub::page(process.pid);
        if (!process.memory().write_past_protection(CallStub::address, page)) {
            end_process(process, SIGKILL, "could not be given its call stub");
            return CallAnswer::ended();
        }
        process.call_stub = true;
        return serve(process);
    });
}

void Kernel::patch_call_site(Process& p)
{
    uint32_t number = p.entry_registers.call_number();
    auto entry = CallStub::entry_for(number);
    // The trace shows every call, and a failed call stays failed: neither
    // may be answered where the host does not see it.
    if (!p.call_stub || !entry || m_trace.enabled()
        || (m_config.fail_call_number >= 0 && uint32_t(m_config.fail_call_number) == number)
        || p.patched_sites >= max_patched_sites)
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
    // The child's copy of the page still holds its parent's pid.
    if (!child.call_stub)
        return true;
    auto pid = uint32_t(child.pid);
    return child.memory().write_past_protection(
        CallStub::address + CallStub::pid_slot, std::as_bytes(std::span(&pid, 1)));
}

} // namespace spawn::kernel
