/*
 * Answers handlers' questions by reading the kernel's process table, descriptor count and
 * configuration, and changes none of them.
 */
#include "KernelServices.h"

#include "kernel/files/OpenFile.h"

namespace spawn::kernel {

bool Kernel::Services::has_child(GuestPid target) const
{
    // A target of zero or below matches any child; ended ones count until reaped.
    for (auto& [pid, other] : m_kernel.m_processes)
        if (other->parent == process.pid && (target <= 0 || target == pid))
            return true;
    return false;
}

// The table keeps ownership: copy what is needed before reap() erases the entry.
Process* Kernel::Services::ended_child(GuestPid target)
{
    for (auto& [pid, other] : m_kernel.m_processes)
        if (other->parent == process.pid && !other->is_alive() && (target <= 0 || target == pid))
            return other.get();
    return nullptr;
}

bool Kernel::Services::below_descriptor_budget() const
{
    // Strict: with a budget of 64, the 64th descriptor held turns this false.
    return OpenFile::host_descriptors_held() < m_kernel.m_file_descriptor_budget;
}

int Kernel::Services::refused_open(std::string_view normalized_path) const
{
    const KernelConfig& config = m_kernel.m_config;
    // Both sides must be normalized to match; 0 means not refused.
    if (config.fail_open_path.empty()
        || normalized_path != normalize_guest_path(config.fail_open_path))
        return 0;
    return config.fail_open_error;
}

std::string Kernel::Services::host_descriptor_path(int host_fd) const
{
    // Names the host's pid because /proc/self in a guest would reach the guest's own descriptors.
    return "/proc/" + std::to_string(m_kernel.m_host_pid) + "/fd/" + std::to_string(host_fd);
}

} // namespace spawn::kernel
