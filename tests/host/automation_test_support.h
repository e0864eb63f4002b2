/*
 * Lets tests exercise automation code without a window server or a kernel thread. Calls that act
 * are recorded in public fields; calls that ask are answered from fields a test can set
 * beforehand. Idle callbacks are kept, not run, so the test decides when the target becomes idle.
 * The mutex covers only the two idle lists.
 */
#pragma once

#include "automation/AutomationTarget.h"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace spawn::automation::test {

// Records what it is asked; answers from canned data.
class FakeTarget : public AutomationTarget {
public:
    void inject_input(const ws::InputEvent& e) override { inputs.push_back(e); }
    std::vector<ws::WindowInfo> list_windows() override { return windows; }
    std::vector<ProcessInfo> list_processes() override { return processes; }
    std::optional<ws::Image> capture_screen(bool with_pointer) override
    {
        last_pointer = with_pointer;
        return screen;
    }
    std::optional<ws::Image> capture_window(int id) override
    {
        // Any id except window_id, 7 unless a test changes it, counts as a window that does not
        // exist.
        if (id != window_id)
            return std::nullopt;
        return window_image;
    }
    void when_idle(std::function<void()> done, std::function<bool()> wanted) override
    {
        std::lock_guard lock(mutex);
        // Both lists grow under one lock, so entry i of one belongs to entry i of the other.
        idle_waiters.push_back(std::move(done));
        idle_wanted.push_back(std::move(wanted));
    }
    void quit(int status) override { quit_status = status; }
    bool request_window(int id, WindowRequest request) override
    {
        window_requests.push_back({ id, request });
        // Accepts every id, whether or not windows lists it.
        return true;
    }

    std::vector<std::function<bool()>> idle_wanted; // beside idle_waiters
    std::vector<ws::InputEvent> inputs;
    std::vector<std::pair<int, WindowRequest>> window_requests;
    std::vector<ws::WindowInfo> windows;
    std::vector<ProcessInfo> processes;
    ws::Image screen { 4, 3, 0xFF102030 };
    ws::Image window_image { 2, 2, 0xFF405060 };
    int window_id = 7;
    std::optional<bool> last_pointer;
    std::optional<int> quit_status;
    std::mutex mutex;
    std::vector<std::function<void()>> idle_waiters;
};

// A post that runs the closure at once, on the calling thread.
inline KernelPost inline_post()
{
    return [](std::function<void()> f) { f(); };
}

} // namespace spawn::automation::test
