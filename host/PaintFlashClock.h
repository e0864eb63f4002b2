#pragma once

#include "winserver/WindowServer.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace spawn {

// Takes paint-flash outlines away once their moment is over: while flashing
// is on, a thread of its own asks the kernel thread every few milliseconds
// to expire them. While it is off the thread sleeps, and nothing else
// (no timer, no branch in the kernel's loop) is spent on it.
class PaintFlashClock {
public:
    static constexpr std::chrono::milliseconds tick { 20 };

    // `post` runs a closure on the kernel thread.
    PaintFlashClock(ws::WindowServer& server, std::function<void(std::function<void()>)> post);
    ~PaintFlashClock();
    PaintFlashClock(const PaintFlashClock&) = delete;
    PaintFlashClock& operator=(const PaintFlashClock&) = delete;

    // On the kernel thread.
    void set(bool on, std::chrono::milliseconds length);

private:
    void run();

    ws::WindowServer& m_server;
    std::function<void(std::function<void()>)> m_post;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_on = false, m_stopping = false;
    std::thread m_thread; // started when first turned on
};

} // namespace spawn
