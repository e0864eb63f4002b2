#include "VncDisplay.h"

#include "display/VncInput.h"
#include "display/VncModule.h"

#include <rfb/rfb.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace spawn::display {

namespace {

// The library would otherwise write to standard error about every viewer
// that comes and goes; nothing it logs is needed, and a flood of bad viewers
// must not become a flood of lines.
void quiet_log(const char*, ...)
{
}

VncDisplay& display_of(rfbClientPtr client)
{
    return *static_cast<VncDisplay*>(client->screen->screenData);
}

// What the front end keeps per viewer.
struct Viewer {
    VncInput input;
    std::chrono::steady_clock::time_point connected = std::chrono::steady_clock::now();
};

VncInput& input_of(rfbClientPtr client)
{
    return static_cast<Viewer*>(client->clientData)->input;
}

std::string describe(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

} // namespace

struct VncHooks {
    static enum rfbNewClientAction new_viewer(rfbClientPtr client)
    {
        client->clientData = new Viewer;
        client->clientGoneHook = viewer_gone;
        return RFB_CLIENT_ACCEPT;
    }

    static void viewer_gone(rfbClientPtr client)
    {
        auto* viewer = static_cast<Viewer*>(client->clientData);
        if (!viewer)
            return;
        // Whatever it held comes up, or a button would stay down for good.
        display_of(client).send_input(viewer->input.release_all());
        delete viewer;
        client->clientData = nullptr;
    }

    static void pointer(int button_mask, int x, int y, rfbClientPtr client)
    {
        if (client->clientData)
            display_of(client).send_input(input_of(client).pointer(button_mask, x, y));
    }

    static void key(rfbBool down, rfbKeySym keysym, rfbClientPtr client)
    {
        if (client->clientData)
            display_of(client).send_input(input_of(client).key(keysym, down));
    }

    // The system has no clipboard: a viewer's cut text is dropped (the library
    // has already refused lengths past its own bound).
    static void cut_text(char*, int, rfbClientPtr) { }

    // A viewer that connects and says nothing would hold its place for good:
    // one not through the handshake in time is dropped.
    static void drop_slow_handshakes(rfbScreenInfoPtr screen)
    {
        auto now = std::chrono::steady_clock::now();
        rfbClientIteratorPtr clients = rfbGetClientIterator(screen);
        while (rfbClientPtr client = rfbClientIteratorNext(clients)) {
            auto* viewer = static_cast<Viewer*>(client->clientData);
            if (viewer && client->sock != RFB_INVALID_SOCKET
                && client->state != rfbClientRec::RFB_NORMAL
                && now - viewer->connected > std::chrono::milliseconds(VncDisplay::handshake_ms))
                rfbCloseClient(client);
        }
        rfbReleaseClientIterator(clients);
    }
};

VncDisplay::VncDisplay(VncSettings settings, int width, int height)
    : m_settings(std::move(settings))
    , m_width(width)
    , m_height(height)
{
}

VncDisplay::~VncDisplay()
{
    stop();
    forget_secret(m_settings.password);
}

bool VncDisplay::listen_socket()
{
    sockaddr_storage address {};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, m_settings.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(m_settings.port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, m_settings.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(m_settings.port));
        length = sizeof *v6;
    } else {
        m_error = "'" + m_settings.address + "' is not a numeric address";
        return false;
    }
    std::string wanted = describe(address);
    m_listen_fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0) {
        m_error = std::string("socket: ") + strerror(errno);
        return false;
    }
    int on = 1;
    setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6)
        setsockopt(m_listen_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || listen(m_listen_fd, 8) != 0) {
        m_error = "cannot listen on " + wanted + ": " + strerror(errno);
        return false;
    }
    socklen_t bound_length = sizeof address;
    getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &bound_length);
    m_location = describe(address);
    return true;
}

bool VncDisplay::start(InputSink sink)
{
    if (m_screen)
        return true;
    if (m_settings.password.empty() && !is_loopback_address(m_settings.address)) {
        m_error = "a VNC screen on " + m_settings.address
            + " (not a loopback address) needs a password";
        return false;
    }
    if (!listen_socket())
        return false;
    m_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The library watches its descriptors with select().
    if (m_wake_fd < 0 || m_wake_fd >= FD_SETSIZE || m_listen_fd >= FD_SETSIZE) {
        m_error = "no descriptor below FD_SETSIZE for the VNC server";
        return false;
    }
    m_sink = std::move(sink);

    rfbLog = quiet_log;
    rfbErr = quiet_log;
    int argc = 1;
    char program[] = "spawnhost";
    char* argv[] = { program, nullptr };
    m_screen = rfbGetScreen(&argc, argv, m_width, m_height, 8, 3, 4);
    if (!m_screen) {
        m_error = "the VNC server cannot be set up";
        return false;
    }
    // The screen's pixels are 0xAARRGGBB words: say so, and copy them as they are.
    m_screen->serverFormat.redShift = 16;
    m_screen->serverFormat.greenShift = 8;
    m_screen->serverFormat.blueShift = 0;
    m_framebuffer.assign(size_t(m_width) * size_t(m_height), 0xFF000000u);
    m_screen->frameBuffer = reinterpret_cast<char*>(m_framebuffer.data());
    m_screen->desktopName = "Spawnbar";
    m_screen->screenData = this;
    // The front end owns the listening socket: the library listens on nothing
    // (in particular on no IPv6 wildcard address of its own).
    m_screen->port = 0;
    m_screen->ipv6port = 0;
    m_screen->autoPort = FALSE;
    m_screen->httpDir = nullptr;
    m_screen->httpPort = 0;
    m_screen->alwaysShared = TRUE;
    m_screen->permitFileTransfer = FALSE;
    // The screen carries the system's own pointer.
    m_screen->cursor = nullptr;
    m_screen->deferUpdateTime = 0; // frames are already gathered per kernel turn
    m_screen->maxClientWait = viewer_wait_ms;
    rfbMaxClientWait = viewer_wait_ms;
    m_screen->newClientHook = VncHooks::new_viewer;
    m_screen->ptrAddEvent = VncHooks::pointer;
    m_screen->kbdAddEvent = VncHooks::key;
    m_screen->setXCutText = VncHooks::cut_text;
    if (!m_settings.password.empty()) {
        m_passwords[0] = m_settings.password.data();
        m_screen->authPasswdData = m_passwords;
        m_screen->passwordCheck = rfbCheckPasswordByList;
    }
    rfbInitServer(m_screen);
    // The library's select then also wakes for new viewers and new frames.
    FD_ZERO(&m_screen->allFds);
    FD_SET(m_listen_fd, &m_screen->allFds);
    FD_SET(m_wake_fd, &m_screen->allFds);
    m_screen->maxFd = std::max(m_listen_fd, m_wake_fd);

    m_thread = std::thread([this] { run(); });
    return true;
}

void VncDisplay::present(const ws::Image& frame, std::span<const ws::Rect> damage)
{
    if (frame.width != m_width || frame.height != m_height || !m_screen)
        return;
    ws::Rect bounds { 0, 0, m_width, m_height };
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.empty())
            m_pending.assign(m_framebuffer.size(), 0);
        for (const ws::Rect& changed : damage)
            m_pending_damage.add(changed.intersected(bounds));
        // Every pending rect from this frame, not only the new ones: a full
        // region widens a rect it holds, and the widened part's pixels are
        // this frame's as well.
        for (const ws::Rect& r : m_pending_damage)
            for (int y = r.y; y < r.bottom(); ++y)
                std::memcpy(
                    &m_pending[size_t(y) * m_width + r.x], frame.row(y) + r.x, size_t(r.width) * 4);
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(m_wake_fd, &one, sizeof one);
}

void VncDisplay::take_pending()
{
    std::vector<ws::Rect> rects;
    {
        std::lock_guard lock(m_mutex);
        if (m_pending_damage.is_empty())
            return;
        rects.assign(m_pending_damage.begin(), m_pending_damage.end());
        m_pending_damage.clear();
        for (const ws::Rect& r : rects)
            for (int y = r.y; y < r.bottom(); ++y)
                std::memcpy(&m_framebuffer[size_t(y) * m_width + r.x],
                    &m_pending[size_t(y) * m_width + r.x], size_t(r.width) * 4);
    }
    // Only what changed is marked: viewers are sent those rects and no more.
    for (const ws::Rect& r : rects)
        rfbMarkRectAsModified(m_screen, r.x, r.y, r.right(), r.bottom());
}

void VncDisplay::send_input(const std::vector<ws::InputEvent>& events)
{
    for (const auto& event : events)
        m_sink(event);
}

void VncDisplay::accept_viewers()
{
    for (;;) {
        int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, say: the pending connection keeps the
            // socket readable, so pause rather than spin.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        int viewers = 0;
        rfbClientIteratorPtr clients = rfbGetClientIterator(m_screen);
        while (rfbClientPtr client = rfbClientIteratorNext(clients))
            viewers += client->sock != RFB_INVALID_SOCKET;
        rfbReleaseClientIterator(clients);
        // Past the limit, or a descriptor select() cannot watch (it would
        // write past the end of its set): turned away.
        if (viewers >= max_viewers || fd >= FD_SETSIZE) {
            close(fd);
            continue;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (!rfbNewClient(m_screen, fd))
            close(fd);
    }
}

void VncDisplay::run()
{
    while (!m_stop_requested) {
        // New frames are taken here only, never from the library's hook just
        // before an update: rects marked modified while the library is
        // sending an update could be forgotten with the region it sent. A
        // request that comes with a new frame is answered with the frame
        // before; the new one follows as the next update.
        take_pending();
        // Wakes for viewers' messages, a new viewer or a new frame.
        rfbProcessEvents(m_screen, 200 * 1000);
        uint64_t count;
        [[maybe_unused]] ssize_t ignored = read(m_wake_fd, &count, sizeof count);
        accept_viewers();
        VncHooks::drop_slow_handshakes(m_screen);
    }
}

void VncDisplay::stop()
{
    if (m_thread.joinable()) {
        m_stop_requested = true;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(m_wake_fd, &one, sizeof one);
        m_thread.join();
    }
    if (m_screen) {
        rfbShutdownServer(m_screen, TRUE);
        rfbScreenCleanup(m_screen);
        m_screen = nullptr;
    }
    for (int* fd : { &m_listen_fd, &m_wake_fd }) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    m_passwords[0] = nullptr;
    forget_secret(m_settings.password);
}

} // namespace spawn::display

extern "C" __attribute__((visibility("default"))) spawn::display::Display* spawn_display_vnc_create(
    const spawn::display::VncSettings* settings, int width, int height)
{
    return new spawn::display::VncDisplay(*settings, width, height);
}
