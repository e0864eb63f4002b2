#include "Display.h"
#include "HeadlessDisplay.h"
#include "SdlDisplay.h"

#include <SDL.h>

#include <cstdlib>

namespace spawn::display {

std::optional<DisplayKind> parse_display_kind(std::string_view text)
{
    if (text == "sdl")
        return DisplayKind::Sdl;
    if (text == "headless")
        return DisplayKind::Headless;
    return std::nullopt;
}

DisplayKind default_display_kind()
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        return DisplayKind::Headless;
    // A set variable can still name a server that is gone: try it. SDL then
    // falls back to drivers without windows (the console's, say): not a display.
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return DisplayKind::Headless;
    std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    SDL_Quit();
    return driver == "x11" || driver == "wayland" ? DisplayKind::Sdl : DisplayKind::Headless;
}

std::unique_ptr<Display> make_display(DisplayKind kind, int width, int height)
{
    if (kind == DisplayKind::Sdl)
        return std::make_unique<SdlDisplay>(width, height);
    return std::make_unique<HeadlessDisplay>();
}

} // namespace spawn::display
