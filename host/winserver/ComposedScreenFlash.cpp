// Paint flashing on the composed screen: outlines drawn over the framebuffer
// after each composition, taken away by composing their rects afresh.

#include "ComposedScreen.h"

namespace spawn::ws {

void ComposedScreen::flash_composed()
{
    auto now = PaintFlash::Clock::now();
    std::vector<Rect> dropped;
    for (const Rect& r : m_damage)
        if (Rect early = m_flash.add(r, now); !early.is_empty())
            dropped.push_back(early);
    // An outline that had to make room goes at once: its rect is composed
    // clean, then every live outline is drawn again over whatever it covered.
    if (!dropped.empty())
        recompose(dropped, m_source.scene());
    m_flash.draw(m_compositor.framebuffer_to_draw_over());
}

bool ComposedScreen::erase_outlines(const std::vector<Rect>& rects)
{
    if (rects.empty())
        return false;
    // Pending damage first, so what is recomposed here matches the scene.
    compose();
    recompose(rects, m_source.scene());
    m_flash.draw(m_compositor.framebuffer_to_draw_over());
    return true;
}

bool ComposedScreen::set_paint_flash(bool on, std::chrono::milliseconds length)
{
    bool was_on = m_flash.on();
    m_flash.set(on, length);
    return was_on && !on && erase_outlines(m_flash.take_all());
}

bool ComposedScreen::expire_paint_flash(PaintFlash::Clock::time_point now)
{
    return erase_outlines(m_flash.take_expired(now));
}

} // namespace spawn::ws
