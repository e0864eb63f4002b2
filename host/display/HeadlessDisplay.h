#pragma once

#include "Display.h"

#include <cstdint>

namespace spawn::display {

// Shows nothing and produces no input: what tests and CI run with. The
// screen is still composed, and the automation channel can capture it.
class HeadlessDisplay final : public Display {
public:
    bool start(InputSink) override { return true; }
    void present(const ws::Image&, std::span<const ws::Rect>) override { ++m_frames; }
    void stop() override { }
    std::string_view name() const override { return "headless"; }

    uint64_t frames_presented() const { return m_frames; }

private:
    uint64_t m_frames = 0;
};

} // namespace spawn::display
