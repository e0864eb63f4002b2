#pragma once

// The context the kernel gives every handler (CallContext.h): the caller,
// the kernel's root, window server, console and output, and the kernel's
// answers to the few questions a handler may ask of it. Made afresh for
// each call and each step after a re-issue; it holds no state of its own.

#include "Kernel.h"
#include "kernel/calls/CallContext.h"

namespace spawn::kernel {

class Kernel::Services final : public CallContext {
public:
    Services(Kernel& kernel, Process& caller)
        : CallContext(
            caller, kernel.m_root, *kernel.m_window_server, kernel.m_console, kernel.m_output)
        , m_kernel(kernel)
    {
    }

    bool below_process_limit() const override { return m_kernel.below_process_limit(); }
    bool has_child(GuestPid target) const override;
    Process* ended_child(GuestPid target) override;
    void reap(GuestPid child) override { m_kernel.m_processes.erase(child); }
    Process* find_process(GuestPid pid) override { return m_kernel.process(pid); }
    void signal_process(Process& target, int signal) override
    {
        m_kernel.send_signal(target, signal);
    }
    std::function<void()> change_notice() override { return m_kernel.change_notice(); }
    bool below_descriptor_budget() const override;
    int refused_open(std::string_view normalized_path) const override;
    std::string host_descriptor_path(int host_fd) const override;
    GuestAddress write_host_area(std::span<const std::byte> data) override
    {
        return m_kernel.write_host_area(process, data);
    }
    CallAnswer map_host_fd(int host_fd, uint32_t size, uint32_t prot, uint32_t flags,
        uint32_t offset, GuestAddress address, ReissueDone done) override
    {
        return m_kernel.map_host_fd(
            process, host_fd, size, prot, flags, offset, address, std::move(done));
    }

private:
    Kernel& m_kernel;
};

} // namespace spawn::kernel
