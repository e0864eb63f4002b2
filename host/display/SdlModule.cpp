#include "SdlModule.h"

#include "SdlDisplay.h"

#include <SDL.h>

#include <cstdio>
#include <string>

extern "C" {

__attribute__((visibility("default"))) spawn::display::Display* spawn_display_sdl_create(
    int width, int height)
{
    return new spawn::display::SdlDisplay(width, height);
}

__attribute__((visibility("default"))) int spawn_display_sdl_usable(char* why, unsigned long size)
{
    // A set DISPLAY can still name a server that is gone: try it. SDL then
    // falls back to drivers without windows (the console's, say): not a display.
    spawn::display::SdlDisplay::choose_video_driver();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        snprintf(why, size, "%s", SDL_GetError());
        return 0;
    }
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    SDL_Quit();
    if (driver == "x11" || driver == "wayland")
        return 1;
    snprintf(why, size, "SDL found only its '%s' video driver", driver.c_str());
    return 0;
}
}
