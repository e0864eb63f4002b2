#pragma once

#include "RecordingFile.h"
#include "common/Expected.h"
#include "winserver/Image.h"
#include "winserver/InputEvent.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace spawn::record {

// Writes a recording as the run goes: each input record the window server
// gets, the first idle point after input, and marks. Every method runs on the
// kernel thread. The file is a regular one, written at once (a pipe could
// stall the kernel thread); when a write fails or a limit is reached the
// recording stops and error() says why.
class Recorder {
public:
    // Asks for `done` to run on the kernel thread once the system is idle
    // (not from inside the call that asks).
    using WhenIdle = std::function<void(std::function<void()> done)>;

    static std::variant<std::unique_ptr<Recorder>, std::string> create(
        const std::string& path, const Recording& header, WhenIdle when_idle);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void input(const ws::InputEvent& event);
    // Keeps `screen` as mark `name`; the caller has waited for idle. Returns
    // why not (a bad name, the recording stopped).
    Expected<void> mark(const std::string& name, const ws::Image& screen);

    const std::string& error() const { return m_error; }
    std::size_t steps() const { return m_steps; }

private:
    Recorder(int fd, WhenIdle when_idle);
    void idle();
    void write(const Step& step);
    void write_bytes(const std::string& bytes);
    int64_t now_us() const;

    int m_fd;
    WhenIdle m_when_idle;
    std::chrono::steady_clock::time_point m_start;
    bool m_idle_asked = false; // an idle point is awaited
    std::size_t m_steps = 0, m_marks = 0, m_bytes = 0;
    std::string m_error;
    // Cleared when the recorder goes, so an idle callback still queued in the
    // kernel does nothing.
    std::shared_ptr<Recorder*> m_self;
};

} // namespace spawn::record
