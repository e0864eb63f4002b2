#pragma once

// Re-issue: the few services that must happen inside the guest are Linux
// calls the host loads into the guest's registers at its checked int 0x80;
// the guest makes them, and the host answers the guest's own call from
// what Linux answered. What Linux reads for them lies in the host area.

#include "Registers.h"
#include "kernel/calls/CallAnswer.h"
#include "kernel/process/GuestMemory.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace spawn::kernel {

class Kernel;
class Process;
struct Registers;

// A process's re-issued call in progress (its TrapStep says where it stands).
struct PendingReissue {
    ReissueDone done; // answers the guest's own call with Linux's result
    Registers loaded; // as the host loaded them, trap address in rip
};

class Reissue {
public:
    explicit Reissue(Kernel& kernel)
        : m_kernel(kernel)
    {
    }

    // The guest makes `call`; `done` answers with Linux's result.
    void reissue(Process&, const LinuxCall& call, ReissueDone done);
    // At each stop of the re-issued call (its skipped exit, entry, exit).
    void continue_reissue(Process&, const Registers& stop);
    // The host area: reserved before the first call of every program is
    // served; then what a re-issued call reads is written into its input
    // part (the address is returned; 0 when it does not fit).
    CallAnswer reserve_host_area(Process&);
    GuestAddress write_host_area(Process&, std::span<const std::byte> data);
    // Maps a host descriptor into the guest (CallContext::map_host_fd).
    CallAnswer map_host_fd(Process&, int host_fd, uint32_t size, uint32_t prot, uint32_t flags,
        uint32_t offset, GuestAddress address, ReissueDone done);

private:
    Kernel& m_kernel;
};

} // namespace spawn::kernel
