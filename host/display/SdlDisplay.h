#pragma once

#include "Display.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace spawn::display {

// A real window showing the screen 1:1. SDL runs entirely on the front end's
// own thread (window, events, drawing); the kernel thread only hands frames
// over through a mutex-guarded buffer and is told about input through the sink.
class SdlDisplay final : public Display {
public:
    SdlDisplay(int width, int height, std::string title = "Spawnbar");
    ~SdlDisplay() override;

    bool start(InputSink sink) override;
    // Shows the whole frame: a window surface update is cheap next to the copy.
    void present(const ws::Image& frame, std::span<const ws::Rect> damage) override;
    void stop() override;
    std::string_view name() const override { return "sdl"; }

    // Before SDL's video starts: with no Wayland server named, SDL is kept
    // from trying one (whose library prints its own complaint).
    static void choose_video_driver();

    // Frames the SDL thread has put on the window (for tests).
    uint64_t frames_shown() const { return m_frames_shown.load(); }
    // Why start() failed.
    std::string error() const override
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    void run(InputSink sink);

    int m_width;
    int m_height;
    std::string m_title;
    std::string m_error;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_started_cv;
    enum class State { Idle, Starting, Running, Failed, Stopped } m_state = State::Idle;
    ws::Image m_pending; // latest frame not yet shown
    bool m_has_pending = false;
    std::atomic<bool> m_stop_requested { false };
    std::atomic<uint64_t> m_frames_shown { 0 };
    uint32_t m_wake_event = 0;
};

} // namespace spawn::display
