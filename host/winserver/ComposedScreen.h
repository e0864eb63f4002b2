#pragma once

#include "Compositor.h"
#include "Geometry.h"
#include "Image.h"
#include "PaintFlash.h"
#include "ScreenRegion.h"
#include "ServerObserver.h"
#include "SystemFont.h"

#include <chrono>
#include <span>
#include <vector>

namespace spawn::ws {

// What a composition draws, asked for only when there is something to draw.
class SceneSource {
public:
    virtual std::vector<SceneWindow> scene() const = 0; // bottom to top
    virtual Point cursor() const = 0;

protected:
    ~SceneSource() = default;
};

// The screen as the server keeps it: the compositor's framebuffer, the damage
// not composed yet, the rects composed since the display last took them, and
// the paint-flash outlines over it. A change only marks its rect; the
// composition comes once, when the kernel ends its turn or someone reads the
// screen.
class ComposedScreen {
public:
    // `source` outlives the screen.
    ComposedScreen(int width, int height, const SceneSource& source);

    int width() const { return m_compositor.width(); }
    int height() const { return m_compositor.height(); }
    Rect bounds() const { return m_compositor.bounds(); }
    void set_font(const SystemFont* font) { m_compositor.set_font(font); }
    // Told of each composition's start and end (null: nobody).
    void set_observer(ServerObserver* observer) { m_observer = observer; }

    // Marks `screen_rect` for the next composition; false when none of it is
    // on the screen (nothing to compose).
    bool damage(const Rect& screen_rect)
    {
        Rect r = screen_rect.intersected(m_compositor.bounds());
        if (r.is_empty())
            return false;
        m_damage.add(r);
        return true;
    }
    // Composes what was marked since the last composition; false when nothing was.
    bool compose();
    // The rects composed since the last call, whoever asked for the composition.
    ScreenRegion take_composed();
    // The screen as composed, with what was marked composed first.
    const Image& framebuffer();
    // A copy of the whole screen without the pointer.
    Image render_without_pointer() const;

    // Paint flashing (ComposedScreenFlash.cpp): each composed rect outlined
    // for `length`. Both answer true when outlines were taken away, which is
    // a change of the screen to present.
    bool set_paint_flash(bool on, std::chrono::milliseconds length);
    bool paint_flash_on() const { return m_flash.on(); }
    bool expire_paint_flash(PaintFlash::Clock::time_point now);

private:
    void recompose(std::span<const Rect> rects, std::span<const SceneWindow> windows);
    void flash_composed();
    bool erase_outlines(const std::vector<Rect>& rects);

    const SceneSource& m_source;
    ServerObserver* m_observer = nullptr;
    Compositor m_compositor;
    ScreenRegion m_damage; // marked since the last composition
    ScreenRegion m_composed; // composed since take_composed()
    PaintFlash m_flash; // outlines live on the composed framebuffer
};

} // namespace spawn::ws
