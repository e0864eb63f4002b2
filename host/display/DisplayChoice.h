#pragma once

#include "Display.h"
#include "VncSettings.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace spawn::display {

enum class DisplayKind {
    Sdl,
    Headless,
    Vnc,
};

// Where the screen is to be shown, as --display says.
struct DisplayChoice {
    std::optional<DisplayKind> kind; // none given: default_display_kind()
    VncSettings vnc; // for Vnc: where it listens; the password is added apart
};

// "sdl", "headless", "vnc" or "vnc=ADDRESS:PORT" (see parse_vnc_address);
// the choice, or why not.
std::variant<DisplayChoice, std::string> parse_display_choice(std::string_view text);

// SDL where a display server is there (DISPLAY or WAYLAND_DISPLAY set and SDL's
// video starts), headless otherwise; where one is named but gives no window,
// `why_not_sdl` (when given) says so.
DisplayKind default_display_kind(std::string* why_not_sdl = nullptr);

// The front end chosen (with no kind given, the default one). SDL and VNC are
// loaded from their modules on first use; a missing one gives a display whose
// start() fails.
std::unique_ptr<Display> make_display(const DisplayChoice& choice, int width, int height);

} // namespace spawn::display
