#pragma once

#include "display/Display.h"
#include "display/VncSettings.h"
#include "winserver/ScreenRegion.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _rfbScreenInfo;
struct _rfbClientRec;

namespace spawn::display {

// The screen served to VNC viewers over RFB, through libvncserver. The library
// runs entirely on the front end's own thread (accepting, handshakes, viewers'
// messages, encoding); the kernel thread only copies the damaged rects of a
// frame into a buffer under a mutex and rings an eventfd. Viewers' input goes
// out through the sink, as the SDL front end's does.
//
// Hostile viewers: at most max_viewers at once (more are turned away), one
// not through the handshake within handshake_ms is dropped, the library's
// reads and writes give up on a stuck viewer after viewer_wait_ms, descriptors the library's select
// cannot watch are never handed to it. None of that can reach the kernel thread, which never waits
// on this one for more than a copy.
class VncDisplay final : public Display {
public:
    static constexpr int max_viewers = 4;
    static constexpr int viewer_wait_ms = 2000;
    static constexpr int handshake_ms = 5000;

    VncDisplay(VncSettings settings, int width, int height);
    ~VncDisplay() override;

    bool start(InputSink sink) override;
    void present(const ws::Image& frame, std::span<const ws::Rect> damage) override;
    void stop() override;
    std::string_view name() const override { return "vnc"; }
    std::string error() const override { return m_error; }
    std::string location() const override { return m_location; }

private:
    bool listen_socket();
    void run();
    void accept_viewers();
    void take_pending(); // front-end thread only
    void send_input(const std::vector<ws::InputEvent>& events);

    // libvncserver's hooks, called on the front end's thread.
    friend struct VncHooks;

    VncSettings m_settings;
    int m_width;
    int m_height;
    InputSink m_sink;
    std::string m_error;
    std::string m_location;

    int m_listen_fd = -1;
    int m_wake_fd = -1;
    _rfbScreenInfo* m_screen = nullptr;
    std::vector<uint32_t> m_framebuffer; // what viewers are sent; front-end thread only
    char* m_passwords[2] = { nullptr, nullptr }; // the list libvncserver checks against
    std::thread m_thread;
    std::atomic<bool> m_stop_requested { false };

    std::mutex m_mutex; // guards the two below
    std::vector<uint32_t> m_pending; // the damaged rects of frames not yet taken
    ws::ScreenRegion m_pending_damage;
};

} // namespace spawn::display
