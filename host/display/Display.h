#pragma once

#include "winserver/Geometry.h"
#include "winserver/Image.h"
#include "winserver/InputEvent.h"

#include <functional>
#include <span>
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
    // Hands over a frame; the front end copies what it needs, so the caller's
    // image may change right after. `damage` holds the rects (inside the
    // frame) that changed since the previous frame; the first frame's damage
    // is the whole screen. Cheap enough to call once per kernel loop turn.
    virtual void present(const ws::Image& frame, std::span<const ws::Rect> damage) = 0;
    virtual void stop() = 0;
    virtual std::string_view name() const = 0;
    // Why start() failed; empty when it did not.
    virtual std::string error() const { return {}; }
    // Where a user finds the screen, when that is worth saying (a network
    // address, say); empty otherwise.
    virtual std::string location() const { return {}; }
    // Whether anyone sees the frames. While nobody does, the kernel leaves
    // the screen uncomposed (the damage waits, bounded) until someone reads
    // it: a start whose screen nobody looks at never pays for composing it.
    virtual bool watched() const { return true; }
};

} // namespace spawn::display
