/*
 * Drives one libvncclient connection whose C callbacks write into the VncViewer that owns it. The
 * constructor shakes hands and then handles messages until a first update is finished. There is no
 * thread behind it: later messages are handled only inside pump_until, refresh and settle, and
 * got_update and finished_update run from there, setting the counters and flags the waits test.
 * The accessors and senders use m_client unchecked, so connected() must hold before they are
 * called.
 */
#include "VncViewer.h"

#include <rfb/rfbclient.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace e2e {

namespace {

int g_tag; // the client-data tag: its address

VncViewer* viewer_of(rfbClient* client)
{
    return static_cast<VncViewer*>(rfbClientGetClientData(client, &g_tag));
}

void quiet(const char*, ...)
{
}

} // namespace

VncViewer::VncViewer(int port, std::optional<std::string> password, std::string encodings)
    : m_password(std::move(password))
    , m_encodings(std::move(encodings))
{
    // These two are globals of the library, so setting them silences each client in the process,
    // not just this one.
    rfbClientLog = quiet;
    rfbClientErr = quiet;
    // 8 bits per sample, 3 samples, 4 bytes per pixel; pixel() relies on this layout.
    rfbClient* client = rfbGetClient(8, 3, 4);
    // The library frees this string with the client, so it has to come from malloc.
    client->serverHost = strdup("127.0.0.1");
    client->serverPort = port;
    // The library keeps the pointer, so m_encodings must stay unchanged as long as the client
    // lives.
    client->appData.encodingsString = m_encodings.c_str();
    client->appData.enableJPEG = FALSE;
    client->appData.shareDesktop = TRUE;
    client->readTimeout = 10;
    client->connectTimeout = 10;
    client->GotFrameBufferUpdate = got_update;
    client->FinishedFrameBufferUpdate = finished_update;
    client->GetPassword = get_password;
    // Must come before rfbInitClient: the handshake may already call get_password, which finds its
    // viewer through this tag.
    rfbClientSetClientData(client, &g_tag, this);
    int argc = 1;
    char name[] = "vnc_e2e_viewer";
    char* argv[] = { name, nullptr };
    // On failure the library has already freed the client.
    if (!rfbInitClient(client, &argc, argv)) {
        m_failure = "the handshake failed";
        return;
    }
    // Set only after the handshake, so that after a failed one connected() is false and the
    // destructor does not free the client twice.
    m_client = client;
    // rfbInitClient asked for the whole screen; wait for it.
    if (!pump_until([this] { return m_updates_finished > 0; })) {
        m_failure = "no first frame";
        // rfbClientCleanup leaves the framebuffer to its caller, so it is freed first.
        free(m_client->frameBuffer);
        rfbClientCleanup(m_client);
        m_client = nullptr;
    }
}

VncViewer::~VncViewer()
{
    if (m_client) {
        free(m_client->frameBuffer);
        m_client->frameBuffer = nullptr;
        rfbClientCleanup(m_client);
    }
}

int VncViewer::width() const
{
    return m_client->width;
}

int VncViewer::height() const
{
    return m_client->height;
}

int VncViewer::socket() const
{
    return m_client->sock;
}

uint32_t VncViewer::pixel(int x, int y) const
{
    // rfbGetClient(8, 3, 4): red in the low byte, then green, then blue.
    uint32_t value;
    // Rows follow each other without padding: at width 100, pixel (10, 2) is number 210 and starts
    // at byte 840. A value of 0x00332211 then comes out as 0x112233.
    memcpy(&value, m_client->frameBuffer + (size_t(y) * m_client->width + x) * 4, 4);
    return (value & 0xFF) << 16 | (value & 0xFF00) | (value >> 16 & 0xFF);
}

std::vector<uint32_t> VncViewer::pixels() const
{
    std::vector<uint32_t> out;
    out.reserve(size_t(width()) * height());
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x)
            out.push_back(pixel(x, y));
    return out;
}

bool VncViewer::pump_until(const std::function<bool()>& done, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Waits in slices of 50 ms (the argument is in microseconds), so the deadline is looked at
        // even when the server is silent.
        int ready = WaitForMessage(m_client, 50 * 1000);
        if (ready < 0)
            return false;
        if (ready > 0 && !HandleRFBServerMessage(m_client))
            return false;
    }
    return true;
}

bool VncViewer::refresh(int timeout_ms)
{
    // Cleared before the request, or an earlier full update would end the wait at once. The final
    // FALSE asks for a non-incremental update.
    m_whole_update_seen = false;
    if (!SendFramebufferUpdateRequest(m_client, 0, 0, width(), height(), FALSE))
        return false;
    // An incremental update may come first: wait for the one that covers all.
    return pump_until([&] { return m_whole_update_seen; }, timeout_ms);
}

void VncViewer::settle(int quiet_ms)
{
    // Bounds the loop when updates keep coming with gaps shorter than quiet_ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int ready = WaitForMessage(m_client, unsigned(quiet_ms) * 1000);
        if (ready <= 0 || !HandleRFBServerMessage(m_client))
            return;
    }
}

bool VncViewer::pointer(int x, int y, int button_mask)
{
    return SendPointerEvent(m_client, x, y, button_mask);
}

bool VncViewer::key(uint32_t keysym, bool down)
{
    return SendKeyEvent(m_client, keysym, down ? TRUE : FALSE);
}

std::vector<ReceivedRect> VncViewer::take_rects()
{
    return std::exchange(m_rects, {});
}

void VncViewer::got_update(rfbClient* client, int x, int y, int w, int h)
{
    VncViewer* self = viewer_of(client);
    self->m_rects.push_back({ x, y, w, h });
    // Widened before multiplying, so the area is not computed in int.
    self->m_update_area += int64_t(w) * h;
}

void VncViewer::finished_update(rfbClient* client)
{
    VncViewer* self = viewer_of(client);
    ++self->m_updates_finished;
    // An update's rects never overlap: their areas add up to the screen's
    // only when together they cover it.
    if (self->m_update_area >= int64_t(client->width) * client->height)
        self->m_whole_update_seen = true;
    // Each update counts from zero; otherwise two halves of the screen sent in separate updates
    // would pass for a whole one.
    self->m_update_area = 0;
}

// The library frees the returned string, hence the strdup on both paths.
char* VncViewer::get_password(rfbClient* client)
{
    VncViewer* self = viewer_of(client);
    // Asked although none was given: the server wants one; an empty answer fails.
    return strdup(self->m_password ? self->m_password->c_str() : "");
}

} // namespace e2e
