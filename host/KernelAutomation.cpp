/*
 * Reports what happens in the kernel and the window server to automation subscribers as JSON
 * events, and serves the process list and recording marks. publish_events connects the sources to
 * a hub: a process observer, a window observer and a ServerEvents object; screen_presented is
 * called with the changed rects and uses the same hub. Each source asks the hub whether anyone
 * listens before it builds its data. The observers hold plain pointers or references, so they must
 * be disconnected with publish_events(nullptr) before the hub or this object goes away.
 */
#include "KernelAutomation.h"

#include "winserver/FrameStyle.h"

namespace spawn::kernel {

namespace {

using nlohmann::json;

// As a shell reports it: the exit code, or 128 + the signal.
int shell_status(int wait_status)
{
    // The low 7 bits of a wait status hold the signal and the next byte the exit code. So 0x0300
    // gives 3, and a status of 9 gives 128 + 9 = 137.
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
    // Reached only for a kind without a case above, so such a change still goes out under a
    // general name.
    return "window-changed";
}

const char* input_type_name(uint32_t type)
{
    switch (type) {
    case GUI_Event::MouseMove:
        return "mouse-move";
    case GUI_Event::MouseDown:
        return "mouse-down";
    case GUI_Event::MouseUp:
        return "mouse-up";
    case GUI_Event::KeyDown:
        return "key-down";
    case GUI_Event::KeyUp:
        return "key-up";
    }
    return "other";
}

json rect_json(const spawn::ws::Rect& r)
{
    return { { "x", r.x }, { "y", r.y }, { "width", r.width }, { "height", r.height } };
}

} // namespace

// What the window server reports that scripts wait on: input put in a
// window's queue, a window's paint finished. Each event is built only when a
// subscriber takes it, since pointer moves and paints come often.
class KernelAutomation::ServerEvents final : public spawn::ws::ServerObserver {
public:
    // Only a reference is kept, so the hub must outlive this object.
    explicit ServerEvents(spawn::automation::EventHub& events)
        : m_events(events)
    {
    }

    void input_queued(int pid, const GUI_Event& record) override
    {
        // The hub takes a list of windows to match against subscriptions; here it has one entry.
        // The same list goes to wanted and publish, so both decide on the same window.
        const int window[] = { static_cast<int>(record.window_id) };
        if (!m_events.wanted("input-delivered", window))
            return;
        json data = { { "window", record.window_id }, { "pid", pid },
            { "type", input_type_name(record.type) } };
        // Key events carry the key fields and the others the mouse fields, so a script should look
        // at "type" before reading them.
        if (record.type == GUI_Event::KeyDown || record.type == GUI_Event::KeyUp) {
            data["character"] = record.key.character;
            data["keycode"] = record.key.key;
            data["modifiers"] = record.key.modifiers;
        } else {
            data["x"] = record.mouse.position.x;
            data["y"] = record.mouse.position.y;
            data["button"] = record.mouse.button;
            data["buttons"] = record.mouse.buttons;
        }
        m_events.publish("input-delivered", std::move(data), window);
    }
    void repaint_finished(int pid, int window_id) override
    {
        const int window[] = { window_id };
        if (m_events.wanted("window-painted", window))
            m_events.publish("window-painted", { { "window", window_id }, { "pid", pid } }, window);
    }
    // The server's remaining reports have no event for scripts, so they are accepted and dropped.
    void repaint_queued(int, int, int) override { }
    void repaint_read(int, int) override { }
    void composition_started(std::size_t) override { }
    void composition_finished() override { }
    void window_titled(int, int, std::string_view) override { }
    void window_gone(int, int) override { }

private:
    spawn::automation::EventHub& m_events;
};

KernelAutomation::KernelAutomation(Kernel& kernel, PaintFlashClock& paint_flash)
    : WindowServerTarget(kernel.window_server())
    , m_kernel(kernel)
    , m_paint_flash(paint_flash)
{
}

KernelAutomation::~KernelAutomation()
{
    // The server and the kernel still hold callbacks, one of them a pointer to m_server_events,
    // which is destroyed with this object. They must be cleared first.
    publish_events(nullptr);
}

void KernelAutomation::screen_presented(std::span<const spawn::ws::Rect> damage)
{
    // Besides saving work when nobody listens, this keeps an empty span away from damage.front()
    // below.
    if (!m_events || !m_events->has_subscribers() || damage.empty())
        return;
    // The windows the changed rects touch, frame and shadow included.
    std::vector<int> touched;
    for (const auto& w : m_server.windows()) {
        // The painted bounds are used because a change to the frame or shadow alone touches the
        // window although it misses w.rect.
        auto bounds = spawn::ws::FrameStyle::painted_bounds(w.rect);
        for (const auto& r : damage)
            if (!bounds.intersected(r).is_empty()) {
                touched.push_back(w.id);
                // One hit is enough; without the break a window touched by two rects would be
                // listed twice.
                break;
            }
    }
    if (!m_events->wanted("screen-presented", touched))
        return;
    // The smallest rect around all changes: 10x10 rects at x 0 and x 20 give a width of 30,
    // including the untouched gap. "rects" carries only their number.
    spawn::ws::Rect bounds = damage.front();
    for (const auto& r : damage)
        bounds = bounds.united(r);
    m_events->publish("screen-presented",
        { { "rects", damage.size() }, { "bounds", rect_json(bounds) }, { "windows", touched } },
        touched);
}

// Passing a hub connects the observers, passing null disconnects them.
void KernelAutomation::publish_events(spawn::automation::EventHub* events)
{
    m_events = events;
    if (!events) {
        m_kernel.set_process_observer(nullptr);
        m_server.set_window_observer(nullptr);
        m_server.set_event_observer(nullptr);
        // Freed only after the server has let go of it above; the other order would leave the
        // server with a dangling pointer for a moment.
        m_server_events.reset();
        return;
    }
    m_server_events = std::make_unique<ServerEvents>(*events);
    m_server.set_event_observer(m_server_events.get());
    // The lambda captures the hub's pointer and not this object, so it stays usable only as long
    // as the hub lives. The early return avoids building the data when there are no subscribers.
    m_server.set_window_observer([events](const spawn::ws::WindowChange& change) {
        if (!events->has_subscribers())
            return;
        const auto& w = change.window;
        const int window[] = { w.id };
        events->publish(window_event_name(change.kind),
            { { "id", w.id }, { "owner", w.owner }, { "title", w.title },
                { "rect", rect_json(w.rect) }, { "active", w.active } },
            window);
    });
    // Process events are published without a window list, as they belong to no window.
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
        // "signal" is present only when a signal ended the process: exit code 3 gives status 3
        // alone, signal 11 gives status 139 and signal 11.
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
        // The wait status has a meaning only once the process has ended, so info.status keeps its
        // default for a living one.
        if (!process.is_alive())
            info.status = shell_status(process.wait_status);
        // A region without a name is listed under its kind, so that it can still be told apart.
        for (auto& region : process.regions)
            info.regions.push_back(
                { region.name.empty() ? region.kind : region.name, region.address, region.size });
        list.push_back(std::move(info));
    });
    return list;
}

} // namespace spawn::kernel

namespace spawn::kernel {

Expected<void> KernelAutomation::mark(const std::string& name)
{
    // Without a recorder the base class decides what a mark does. With one, the screen is rendered
    // at this moment and handed over together with the name.
    if (!m_recorder)
        return WindowServerTarget::mark(name);
    return m_recorder->mark(name, m_server.render_screen(true));
}

} // namespace spawn::kernel
