#pragma once

#include "common/Expected.h"
#include "winserver/Image.h"
#include "winserver/InputEvent.h"
#include "winserver/WindowServer.h"

#include <chrono>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace spawn::automation {

struct MemoryRegion {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
};

struct ProcessInfo {
    int pid = 0;
    int parent = 0;
    std::vector<std::string> arguments;
    std::string state; // e.g. "running", "blocked", "zombie"
    std::vector<MemoryRegion> regions;
    std::optional<int> status {}; // a zombie's: its exit code, or 128 + the signal
};

// What a script asks of a window besides input.
enum class WindowRequest {
    Activate, // the keyboard and the top of the stack, as a click on it gives
    Raise, // the top of the stack only
    Close, // what its close box does: the program is asked
};

// What the automation channel asks of the system. Every method is called on
// the kernel thread (through the KernelPost the server was given), never
// concurrently, so an implementation may touch the kernel's state freely.
class AutomationTarget {
public:
    virtual ~AutomationTarget() = default;

    virtual void inject_input(const ws::InputEvent& event) = 0;
    virtual std::vector<ws::WindowInfo> list_windows() = 0;
    virtual std::vector<ProcessInfo> list_processes() = 0;
    virtual std::optional<ws::Image> capture_screen(bool with_pointer) = 0;
    virtual std::optional<ws::Image> capture_window(int window_id) = 0;
    // Calls `done` once, on the kernel thread, as soon as the system is idle:
    // no paint pending and every guest blocked in a wait. May call it at once.
    // `wanted` (any thread) turns false once the asker has given up: the
    // target may then forget `done`, so waits that timed out do not pile up.
    virtual void when_idle(std::function<void()> done, std::function<bool()> wanted) = 0;
    // Ends the system; the reply to the client is already on its way.
    virtual void quit(int status) = 0;

    // False when there is no such window.
    virtual bool request_window(int window_id, WindowRequest request)
    {
        (void)window_id;
        (void)request;
        return false;
    }

    // Paint flashing on or off, each composed rect outlined for `length`.
    // Fails, saying why, when it cannot be done.
    virtual Expected<void> set_paint_flash(bool on, std::chrono::milliseconds length)
    {
        (void)on;
        (void)length;
        return Error::because("paint flashing is not available here");
    }
    // Called once the system is idle: keeps the screen of this moment as the
    // recording's mark `name`. Fails, saying why (not recording, say).
    virtual Expected<void> mark(const std::string& name)
    {
        (void)name;
        return Error::because("not recording (start spawnhost with --record FILE)");
    }
};

// The window-server half of a target; the kernel derives from it and adds
// processes, idleness and quitting.
class WindowServerTarget : public AutomationTarget {
public:
    explicit WindowServerTarget(ws::WindowServer& server)
        : m_server(server)
    {
    }

    void inject_input(const ws::InputEvent& event) override { m_server.handle_input(event); }
    std::vector<ws::WindowInfo> list_windows() override { return m_server.windows(); }
    std::optional<ws::Image> capture_screen(bool with_pointer) override
    {
        return m_server.render_screen(with_pointer);
    }
    std::optional<ws::Image> capture_window(int window_id) override
    {
        return m_server.window_content(window_id);
    }
    bool request_window(int window_id, WindowRequest request) override
    {
        switch (request) {
        case WindowRequest::Activate:
            return m_server.activate_window(window_id);
        case WindowRequest::Raise:
            return m_server.raise_window(window_id);
        case WindowRequest::Close:
            return m_server.request_close(window_id);
        }
        return false;
    }

protected:
    ws::WindowServer& m_server;
};

// Runs a closure on the kernel thread, soon, from any thread. The kernel's
// implementation queues it and wakes its loop.
using KernelPost = std::function<void(std::function<void()>)>;

} // namespace spawn::automation
