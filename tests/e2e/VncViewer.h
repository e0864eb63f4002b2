#pragma once

// A real VNC viewer for the end-to-end tests, on libvncclient: it connects
// over TCP, shakes hands (with a password when given), keeps the framebuffer
// the server sends and records every rect an update carried.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct _rfbClient;

namespace e2e {

struct ReceivedRect {
    int x, y, width, height;
};

class VncViewer {
public:
    // Connects and waits for the first whole frame. `encodings` is the
    // viewer's list in libvncclient's words ("raw", "zrle hextile", ...); the
    // lossy JPEG form of "tight" is always off. Failed (wrong password,
    // refused) when connected() is false; the reason is in failure().
    VncViewer(int port, std::optional<std::string> password = std::nullopt,
        std::string encodings = "raw");
    ~VncViewer();
    VncViewer(const VncViewer&) = delete;
    VncViewer& operator=(const VncViewer&) = delete;

    bool connected() const { return m_client != nullptr; }
    const std::string& failure() const { return m_failure; }
    int width() const;
    int height() const;
    // 0xRRGGBB of a pixel of the viewer's framebuffer.
    uint32_t pixel(int x, int y) const;
    std::vector<uint32_t> pixels() const;

    // Handles server messages until `done` holds or `timeout_ms` passes;
    // false on a timeout or a lost connection.
    bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000);
    // Asks for the whole screen again and waits for it.
    bool refresh(int timeout_ms = 10000);
    // Handles messages until none has come for `quiet_ms` (at most 10 s).
    void settle(int quiet_ms = 300);

    bool pointer(int x, int y, int button_mask);
    bool key(uint32_t keysym, bool down);

    // Rects received since the last call.
    std::vector<ReceivedRect> take_rects();

    int socket() const;

private:
    static void got_update(_rfbClient* client, int x, int y, int w, int h);
    static void finished_update(_rfbClient* client);
    static char* get_password(_rfbClient* client);

    _rfbClient* m_client = nullptr;
    std::optional<std::string> m_password;
    std::string m_encodings;
    std::string m_failure;
    std::vector<ReceivedRect> m_rects;
    uint64_t m_updates_finished = 0;
    int64_t m_update_area = 0; // of the update being received
    bool m_whole_update_seen = false;
};

} // namespace e2e
