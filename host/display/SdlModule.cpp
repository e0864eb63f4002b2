#include "SdlModule.h"

#include "SdlDisplay.h"

#include <SDL.h>

#include <string_view>

extern "C" {

__attribute__((visibility("default"))) spawn::display::Display* spawn_display_sdl_create(
    int width, int height)
{
    return new spawn::display::SdlDisplay(width, height);
}

__attribute__((visibility("default"))) int spawn_display_sdl_usable()
{
    // A set DISPLAY can still name a server that is gone: try it. SDL then
    // falls back to drivers without windows (the console's, say): not a display.
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 0;
    std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    SDL_Quit();
    return driver == "x11" || driver == "wayland";
}
}
