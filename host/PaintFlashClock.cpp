/*
 * Expires paint-flash outlines by posting a closure to the kernel thread on each tick; the helper
 * thread makes no call on the window server itself. set() and the destructor change m_on and
 * m_stopping under m_lock, then signal m_wake to end a wait early.
 */
#include "PaintFlashClock.h"

namespace spawn {

PaintFlashClock::PaintFlashClock(
    ws::WindowServer& server, std::function<void(std::function<void()>)> post)
    : m_server(server)
    , m_post(std::move(post))
{
}

PaintFlashClock::~PaintFlashClock()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PaintFlashClock::set(bool on, std::chrono::milliseconds length)
{
    m_server.set_paint_flash(on, length);
    {
        std::lock_guard lock(m_lock);
        m_on = on;
        if (on && !m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void PaintFlashClock::run()
{
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        if (!m_on) {
            m_wake.wait(lock);
            continue;
        }
        m_wake.wait_for(lock, tick);
        // The wait released the lock, so set() or the destructor may have changed either flag
        // meanwhile.
        if (m_on && !m_stopping)
            m_post([&server = m_server] {
                if (server.paint_flash_on())
                    server.expire_paint_flash(ws::PaintFlash::Clock::now());
            });
    }
}

} // namespace spawn
