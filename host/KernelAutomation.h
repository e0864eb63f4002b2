#pragma once

// What the automation channel asks of the running system, answered by the
// kernel (processes, idleness, quitting) and its window server (windows,
// input, screenshots). Every call comes on the kernel thread.

#include "automation/AutomationTarget.h"
#include "automation/EventHub.h"
#include "kernel/Kernel.h"

namespace spawn::kernel {

class KernelAutomation final : public spawn::automation::WindowServerTarget {
public:
    explicit KernelAutomation(Kernel& kernel)
        : WindowServerTarget(kernel.window_server())
        , m_kernel(kernel)
    {
    }

    std::vector<spawn::automation::ProcessInfo> list_processes() override;
    void when_idle(std::function<void()> done, std::function<bool()> wanted) override
    {
        m_kernel.when_idle(std::move(done), std::move(wanted));
    }
    void quit(int status) override { m_kernel.quit(status); }

    // Publishes the windows' and processes' changes into `events` from now
    // on; `nullptr` stops it. On the kernel thread (or before it runs).
    void publish_events(spawn::automation::EventHub* events);

private:
    Kernel& m_kernel;
};

} // namespace spawn::kernel
