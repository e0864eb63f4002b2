#pragma once

#include "Display.h"

#include <cstdint>

namespace spawn::display {

// Shows nothing and produces no input: what tests and CI run with. Nobody
// watches it, so the screen is composed only when someone asks for it (the
// automation channel's screenshot, say), or for a watcher PresentedDisplay
// is told of.
class HeadlessDisplay final : public Display {
public:
    bool start(InputSink) override { return true; }
    void present(const ws::Image&, std::span<const ws::Rect>) override { ++m_frames; }
    void stop() override { }
    std::string_view name() const override { return "headless"; }
    bool watched() const override { return false; }

    uint64_t frames_presented() const { return m_frames; }

private:
    uint64_t m_frames = 0;
};

} // namespace spawn::display
