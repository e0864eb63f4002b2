#pragma once

// The entry points of the SDL front-end module (spawn_display_sdl.so). The
// host loads it only when a window is wanted, so a headless start never pulls
// in SDL and the many libraries behind it.
namespace spawn::display {
class Display;
}

extern "C" {
// A new SDL display of that size, owned by the caller.
spawn::display::Display* spawn_display_sdl_create(int width, int height);
// 1 when SDL's video starts on a driver with real windows (X11 or Wayland);
// else 0, with why in `why` (`size` bytes, NUL included).
int spawn_display_sdl_usable(char* why, unsigned long size);
}

inline constexpr const char* sdl_module_file = "spawn_display_sdl.so";
