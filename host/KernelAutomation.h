#pragma once

// What the automation channel asks of the running system, answered by the
// kernel (processes, idleness, quitting) and its window server (windows,
// input, screenshots). Every call comes on the kernel thread.

#include "PaintFlashClock.h"
#include "automation/AutomationTarget.h"
#include "automation/EventHub.h"
#include "kernel/Kernel.h"
#include "record/Recorder.h"

#include <memory>
#include <span>

namespace spawn::kernel {

class KernelAutomation final : public spawn::automation::WindowServerTarget {
public:
    KernelAutomation(Kernel& kernel, PaintFlashClock& paint_flash);
    ~KernelAutomation() override;

    // Marks go there while recording (not owned; null: not recording).
    void set_recorder(spawn::record::Recorder* recorder) { m_recorder = recorder; }

    std::vector<spawn::automation::ProcessInfo> list_processes() override;
    void when_idle(std::function<void()> done, std::function<bool()> wanted) override
    {
        m_kernel.when_idle(std::move(done), std::move(wanted));
    }
    void quit(int status) override { m_kernel.quit(status); }
    Expected<void> set_paint_flash(bool on, std::chrono::milliseconds length) override
    {
        m_paint_flash.set(on, length);
        return {};
    }
    Expected<void> mark(const std::string& name) override;

    // Publishes the windows' and processes' changes, input delivered and
    // windows painted into `events` from now on; `nullptr` stops it. On the
    // kernel thread (or before it runs).
    void publish_events(spawn::automation::EventHub* events);
    // The display showed a frame with these rects changed (screen-presented).
    void screen_presented(std::span<const spawn::ws::Rect> damage);

private:
    class ServerEvents;
    spawn::automation::EventHub* m_events = nullptr;
    std::unique_ptr<ServerEvents> m_server_events;

    Kernel& m_kernel;
    PaintFlashClock& m_paint_flash;
    spawn::record::Recorder* m_recorder = nullptr;
};

} // namespace spawn::kernel
