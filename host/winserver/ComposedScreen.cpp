/*
 * Paints marked damage into the framebuffer and gathers the painted rects until take_composed()
 * collects them, while render_without_pointer() draws the whole scene into an image of its own and
 * leaves both alone.
 */
#include "ComposedScreen.h"

#include <algorithm>
#include <utility>

namespace spawn::ws {

// A zero or negative size becomes 1, so bounds() is never empty.
ComposedScreen::ComposedScreen(int width, int height, const SceneSource& source)
    : m_source(source)
    , m_compositor(std::max(1, width), std::max(1, height))
{
}

void ComposedScreen::recompose(std::span<const Rect> rects, std::span<const SceneWindow> windows)
{
    Point pointer = m_source.cursor();
    for (const Rect& r : rects) {
        m_compositor.compose(r, windows, pointer);
        m_composed.add(r);
    }
}

bool ComposedScreen::compose()
{
    if (m_damage.is_empty())
        return false;
    if (m_observer)
        m_observer->composition_started(m_damage.size());
    recompose({ m_damage.begin(), m_damage.end() }, m_source.scene());
    if (m_flash.on())
        flash_composed();
    // Cleared only now, since flash_composed() still walks m_damage to outline each rect.
    m_damage.clear();
    if (m_observer)
        m_observer->composition_finished();
    return true;
}

ScreenRegion ComposedScreen::take_composed()
{
    return std::exchange(m_composed, {});
}

const Image& ComposedScreen::framebuffer()
{
    // This uses up the damage, but its rects stay in m_composed for the next take_composed().
    compose();
    return m_compositor.framebuffer();
}

Image ComposedScreen::render_without_pointer() const
{
    Image image(width(), height());
    auto windows = m_source.scene();
    m_compositor.compose_into(image, bounds(), windows, std::nullopt);
    if (m_flash.on())
        m_flash.draw(image);
    return image;
}

} // namespace spawn::ws
