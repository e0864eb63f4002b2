#pragma once

// The entry point of the VNC front-end module (spawn_display_vnc.so). The
// host loads it only for --display=vnc, so no other start pulls in
// libvncserver and the libraries behind it (TLS, JPEG, compression).
namespace spawn::display {
class Display;
struct VncSettings;
} // namespace spawn::display

extern "C" {
// A new VNC display of that size serving with these settings, owned by the caller.
spawn::display::Display* spawn_display_vnc_create(
    const spawn::display::VncSettings* settings, int width, int height);
}

inline constexpr const char* vnc_module_file = "spawn_display_vnc.so";
