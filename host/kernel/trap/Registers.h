#pragma once

// The registers of a stopped i386 guest as the x86-64 tracer sees them, with
// the system's calling convention: number in eax, arguments in edx, ecx, ebx.

#include <cstdint>
#include <sys/user.h>

namespace spawn::kernel {

struct Registers {
    user_regs_struct raw {};

    uint32_t call_number() const { return uint32_t(raw.orig_rax); }
    uint32_t arg1() const { return uint32_t(raw.rdx); }
    uint32_t arg2() const { return uint32_t(raw.rcx); }
    uint32_t arg3() const { return uint32_t(raw.rbx); }
    uint32_t eip() const { return uint32_t(raw.rip); }
    uint32_t esp() const { return uint32_t(raw.rsp); }
    int32_t result() const { return int32_t(uint32_t(raw.rax)); }
    void set_result(int32_t value) { raw.rax = uint64_t(uint32_t(value)); }

    // The code segment of 32-bit user mode; anything else means the guest
    // has left the mode it must run in.
    static constexpr uint64_t compat_code_segment = 0x23;
    bool in_compat_mode() const { return raw.cs == compat_code_segment; }
};

// One Linux i386 system call the host makes a guest issue itself (the few
// services that must happen inside the guest: mappings, fork, exec, signals).
struct LinuxCall {
    uint32_t number = 0;
    uint32_t ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
};

} // namespace spawn::kernel
