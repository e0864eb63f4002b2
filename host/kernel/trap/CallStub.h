#pragma once

// The call stub (--trap=patch): one page the host places at the same fixed
// address in every program, at its first call, next to the host area. It
// holds code the guest may run and what that code answers with; the host
// writes it through the tracer, the guest can only read and run it.
//
// A call site of the system is `mov $n,%eax` (B8 and a 32-bit immediate)
// right before its `int 0x80` (CD 80). When such a site traps with a number
// the stub answers, the host rewrites the 5-byte mov, in the guest's memory
// only, into `call` of that number's entry, which answers in eax and returns
// past the CD 80. A jump straight to the CD 80 still traps.
//
// Entries: getpid answers the pid the host wrote into the page;
// gettimeofday reads the clock through the vDSO's __vdso_gettimeofday into
// the stack and stores it through the caller's pointer. A bad pointer faults
// at one of the two stores, and the host answers 14 "Bad address" from
// there as the trap would have (recover_call_stub_fault). Should the vDSO
// fail, the entry returns to the site's own CD 80 with eax loaded: the call
// traps as if never rewritten.
//
// Forwarding entries (one per call the host serves without re-issuing
// anything) post the call on the program's call channel (CallChannel.h) and
// wait there for the answer; with no channel, or with the channel busy (a
// signal handler calling from inside the stub), they return to the site's
// CD 80 with eax loaded, and the call traps.
//
// The stub's only Linux call is futex wait on the channel's state word, from
// one fixed place: the seccomp filter lets exactly that through (that word,
// that operation, no timeout) and stops every other i386 call in the host,
// from wherever it comes. Running any of the stub's bytes, from
// its entries or its middle, can do nothing else a guest could not do with
// its own code.

#include "kernel/process/GuestMemory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace spawn::kernel {

struct CallStub {
    // Below where Linux places mappings for the system's programs and above
    // their images; a program whose image takes the address runs unpatched.
    static constexpr GuestAddress address = 0x3ff00000;
    static constexpr uint32_t size = 4096;
    static constexpr uint32_t getpid_entry = 0x000;
    static constexpr uint32_t gettimeofday_entry = 0x040;
    // The two stores through the caller's pointer, from the entry.
    static constexpr uint32_t gettimeofday_stores[2] = { 32, 38 };
    // The code every forwarding entry jumps to, and the entries: one per
    // call the host serves through the channel, `mov $n,%eax; jmp`.
    static constexpr uint32_t forward_code = 0x100;
    static constexpr uint32_t forward_entries = 0x400;
    static constexpr uint32_t forward_entry_size = 16;
    static constexpr uint32_t max_forward_entries = (0x800 - forward_entries) / forward_entry_size;
    static constexpr uint32_t pid_slot = 0x800; // the caller's pid
    static constexpr uint32_t channel_slot = 0x804; // 1: the channel is mapped (CallChannel.h)
    static constexpr uint32_t clock_slot = 0x808; // __vdso_gettimeofday
    static constexpr uint8_t filler = 0xcc; // int3: a jump into nothing faults

    using Page = std::array<std::byte, size>;
    // The page for the process whose pid is `pid`; `vdso_gettimeofday` 0:
    // no time entry (its bytes stay int3).
    static Page page(int32_t pid, GuestAddress vdso_gettimeofday);

    // The entry answering or forwarding `number`, if the stub has one
    // (`has_clock`: the page has a time entry; `has_channel`: the program's
    // channel is mapped).
    static std::optional<GuestAddress> entry_for(uint32_t number, bool has_clock, bool has_channel);

    // The stub's one Linux call, futex wait on the channel's state word:
    // where its trap instruction ends, which is what the seccomp filter sees
    // as the instruction pointer.
    static GuestAddress forward_wait_trap_end();

    // Where __vdso_gettimeofday lies in a vDSO image loaded at `base`
    // (bounds-checked: the image is read, not trusted); 0 when absent.
    static GuestAddress find_vdso_gettimeofday(std::span<const std::byte> image, GuestAddress base);

    static constexpr uint32_t site_size = 7; // B8 imm32, CD 80
    // The 5 bytes replacing the mov of a site whose CD 80 ends at `after_trap`.
    static std::array<std::byte, 5> call_bytes(GuestAddress after_trap, GuestAddress entry);
    // Whether `bytes` (the 7 bytes before `after_trap`) are `mov $number,%eax; int $0x80`.
    static bool is_call_site(const std::array<std::byte, site_size>& bytes, uint32_t number);
};

} // namespace spawn::kernel
