#pragma once

#include "Image.h"
#include "InputEvent.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spawn::display {

// Called by a front end with the user's input, from the front end's own
// thread: the kernel's implementation must be thread-safe (queue it and wake
// the kernel loop, which then calls WindowServer::handle_input).
using InputSink = std::function<void(const ws::InputEvent&)>;

// A place where the screen is shown. The kernel thread drives it: start once,
// present whenever the window server says the screen changed, stop at the end.
class Display {
public:
    virtual ~Display() = default;

    // False when the front end cannot run (no display server, say).
    virtual bool start(InputSink sink) = 0;
    // Hands over a frame; the front end copies it, so the caller's image may
    // change right after. Cheap enough to call once per kernel loop turn.
    virtual void present(const ws::Image& frame) = 0;
    virtual void stop() = 0;
    virtual std::string_view name() const = 0;
    // Why start() failed; empty when it did not.
    virtual std::string error() const { return {}; }
};

enum class DisplayKind {
    Sdl,
    Headless,
};

// "sdl" or "headless"; nullopt for anything else.
std::optional<DisplayKind> parse_display_kind(std::string_view text);

// SDL where a display server is there (DISPLAY or WAYLAND_DISPLAY set and SDL's
// video starts), headless otherwise.
DisplayKind default_display_kind();

std::unique_ptr<Display> make_display(DisplayKind kind, int width, int height);

} // namespace spawn::display
