#include "KernelAutomation.h"

namespace spawn::kernel {

namespace {

using nlohmann::json;

// As a shell reports it: the exit code, or 128 + the signal.
int shell_status(int wait_status)
{
    int signal = wait_status & 0x7f;
    return signal ? 128 + signal : (wait_status >> 8) & 0xff;
}

const char* window_event_name(spawn::ws::WindowChange::Kind kind)
{
    using Kind = spawn::ws::WindowChange::Kind;
    switch (kind) {
    case Kind::Created:
        return "window-created";
    case Kind::Destroyed:
        return "window-destroyed";
    case Kind::Activated:
        return "window-activated";
    case Kind::Retitled:
        return "window-retitled";
    case Kind::Moved:
        return "window-moved";
    }
    return "window-changed";
}

} // namespace

void KernelAutomation::publish_events(spawn::automation::EventHub* events)
{
    if (!events) {
        m_kernel.set_process_observer(nullptr);
        m_server.set_window_observer(nullptr);
        return;
    }
    m_server.set_window_observer([events](const spawn::ws::WindowChange& change) {
        if (!events->has_subscribers())
            return;
        const auto& w = change.window;
        events->publish(window_event_name(change.kind),
            { { "id", w.id }, { "owner", w.owner }, { "title", w.title },
                { "rect",
                    { { "x", w.rect.x }, { "y", w.rect.y }, { "width", w.rect.width },
                        { "height", w.rect.height } } },
                { "active", w.active } });
    });
    m_kernel.set_process_observer([events](ProcessChange change, const Process& p) {
        if (!events->has_subscribers())
            return;
        switch (change) {
        case ProcessChange::Started:
            events->publish("process-started",
                { { "pid", p.pid }, { "parent", p.parent }, { "arguments", p.arguments } });
            break;
        case ProcessChange::Executed:
            events->publish("process-executed", { { "pid", p.pid }, { "arguments", p.arguments } });
            break;
        case ProcessChange::Ended: {
            int signal = p.wait_status & 0x7f;
            json data = { { "pid", p.pid }, { "status", shell_status(p.wait_status) } };
            if (signal)
                data["signal"] = signal;
            events->publish("process-ended", data);
            break;
        }
        }
    });
}

std::vector<spawn::automation::ProcessInfo> KernelAutomation::list_processes()
{
    std::vector<spawn::automation::ProcessInfo> list;
    m_kernel.for_each_process([&](const Process& process) {
        spawn::automation::ProcessInfo info;
        info.pid = process.pid;
        info.parent = process.parent;
        info.arguments = process.arguments;
        info.state = process.state_name();
        if (!process.is_alive())
            info.status = shell_status(process.wait_status);
        for (auto& region : process.regions)
            info.regions.push_back(
                { region.name.empty() ? region.kind : region.name, region.address, region.size });
        list.push_back(std::move(info));
    });
    return list;
}

} // namespace spawn::kernel

namespace spawn::kernel {

std::optional<std::string> KernelAutomation::mark(const std::string& name)
{
    if (!m_recorder)
        return WindowServerTarget::mark(name);
    return m_recorder->mark(name, m_server.render_screen(true));
}

} // namespace spawn::kernel
