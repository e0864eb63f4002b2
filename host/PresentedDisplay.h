#pragma once

// A display that tells an observer of every frame once it has handed it to
// the front end beneath (the automation channel's screen-presented), so the
// kernel and the front ends need not know about it.

#include "display/Display.h"

#include <functional>
#include <span>

namespace spawn {

class PresentedDisplay final : public display::Display {
public:
    using Shown = std::function<void(std::span<const ws::Rect> damage)>;

    explicit PresentedDisplay(display::Display& shown_on)
        : m_display(shown_on)
    {
    }
    // On the kernel thread, after each present (empty: nobody).
    void on_presented(Shown shown) { m_shown = std::move(shown); }
    // Someone beside the front end follows the frames (an automation client,
    // a recording, a timeline): they are composed and presented as they
    // come, even on a display nobody watches.
    void set_followed(bool followed) { m_followed = followed; }

    bool start(display::InputSink sink) override { return m_display.start(std::move(sink)); }
    void present(const ws::Image& frame, std::span<const ws::Rect> damage) override
    {
        m_display.present(frame, damage);
        if (m_shown)
            m_shown(damage);
    }
    void stop() override { m_display.stop(); }
    std::string_view name() const override { return m_display.name(); }
    std::string error() const override { return m_display.error(); }
    std::string location() const override { return m_display.location(); }
    bool watched() const override { return m_followed || m_display.watched(); }

private:
    display::Display& m_display;
    Shown m_shown;
    bool m_followed = false;
};

} // namespace spawn
