// The VNC front end end to end: spawnhost serves the screen on an ephemeral
// loopback port and a real RFB client (libvncclient) looks at it and drives
// the guests, as any viewer would. What it sees must be the automation
// screenshot pixel for pixel; what it is sent after a change must be only the
// damage; hostile viewers must neither crash nor stall the host.

#include "SystemUnderTest.h"
#include "VncViewer.h"
#include "WidgetPanelLayout.h"
#include "automation/PngFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <rfb/keysym.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using e2e::SystemUnderTest;
using e2e::VncViewer;
using namespace std::chrono_literals;

namespace {

// The port spawnhost says it serves on ("... viewers at 127.0.0.1:PORT").
int served_port(SystemUnderTest& system)
{
    auto lines = system.new_output_lines("spawnhost: the screen is served to vnc viewers at ");
    if (lines.size() != 1) {
        ADD_FAILURE() << "spawnhost did not say where it serves the screen";
        return -1;
    }
    return std::stoi(lines[0].substr(lines[0].rfind(':') + 1));
}

std::vector<std::string> vnc_host(std::vector<std::string> more = {})
{
    more.insert(more.begin(), "--display=vnc=127.0.0.1:0");
    return more;
}

spawn::ws::Image screenshot(SystemUnderTest& system, const std::string& name)
{
    std::string path = system.temporary_path(name);
    system.execute("screenshot", { { "path", path } });
    auto image = spawn::automation::read_png(path);
    if (!image) {
        ADD_FAILURE() << "no screenshot";
        return {};
    }
    return *image;
}

// Input from a viewer may still be inside the server when the system is
// idle: waits (up to 10 s) until the screen is no longer `before`, and
// returns it.
spawn::ws::Image screen_changed_from(
    SystemUnderTest& system, const spawn::ws::Image& before, const std::string& name)
{
    spawn::ws::Image now;
    for (int i = 0; i < 500; ++i) {
        system.wait_idle();
        now = screenshot(system, name);
        if (now.pixels != before.pixels)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the screen never changed from " << name;
    return now;
}

// The first pixel where the viewer and the screenshot differ, or "".
std::string first_difference(const VncViewer& viewer, const spawn::ws::Image& shot)
{
    if (viewer.width() != shot.width || viewer.height() != shot.height)
        return "sizes differ";
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (viewer.pixel(x, y) != (shot.at(x, y) & 0xFFFFFF)) {
                char text[96];
                snprintf(text, sizeof text, "(%d, %d): viewer %06X, screenshot %06X", x, y,
                    viewer.pixel(x, y), shot.at(x, y) & 0xFFFFFF);
                return text;
            }
    return {};
}

int button_center_x(int n)
{
    return WidgetPanelLayout::window_x + WidgetPanelLayout::button_x[n]
        + WidgetPanelLayout::button_size / 2;
}
constexpr int button_center_y = WidgetPanelLayout::window_y + WidgetPanelLayout::button_y
    + WidgetPanelLayout::button_size / 2;

std::string write_password_file(const std::string& folder, const std::string& password)
{
    std::string path = folder + "/vnc-password";
    std::ofstream(path) << password << "\n";
    return path;
}

int connect_raw(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval limit { 5, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

bool send_all(int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*>(data);
    while (size) {
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool receive_all(int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size) {
        ssize_t n = recv(fd, bytes, size, 0);
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// A raw viewer through the handshake without a password, up to where it may
// send normal messages. -1 when the server would not have it.
int raw_viewer(int port)
{
    int fd = connect_raw(port);
    if (fd < 0)
        return -1;
    char version[12];
    unsigned char count = 0, type = 0;
    uint32_t result = 1;
    char init[24];
    uint32_t name_length = 0;
    bool ok = receive_all(fd, version, 12) && send_all(fd, "RFB 003.008\n", 12)
        && receive_all(fd, &count, 1) && count >= 1;
    std::vector<unsigned char> types(count);
    ok = ok && receive_all(fd, types.data(), count);
    type = 1; // None
    ok = ok && send_all(fd, &type, 1) && receive_all(fd, &result, 4) && result == 0;
    unsigned char shared = 1;
    ok = ok && send_all(fd, &shared, 1) && receive_all(fd, init, 24);
    memcpy(&name_length, init + 20, 4);
    std::vector<char> name(ntohl(name_length));
    ok = ok && receive_all(fd, name.data(), name.size());
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// A viewer connects within the time; the host may still be dropping bad ones.
std::unique_ptr<VncViewer> connect_viewer(int port, std::optional<std::string> password = {})
{
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        auto viewer = std::make_unique<VncViewer>(port, password);
        if (viewer->connected() || std::chrono::steady_clock::now() > deadline)
            return viewer;
        std::this_thread::sleep_for(200ms);
    }
}

} // namespace

TEST(VncEndToEnd, ViewersSeeTheScreenshotPixelForPixelInEveryEncoding)
{
    SystemUnderTest system({ "/tests/widget_panel" }, vnc_host());
    int port = served_port(system);
    ASSERT_GT(port, 0);
    system.wait_idle();
    auto shot = screenshot(system, "screen.png");
    ASSERT_EQ(shot.width, 1024);
    for (const char* encodings : { "raw", "hextile", "zrle", "zlib", "tight" }) {
        SCOPED_TRACE(encodings);
        VncViewer viewer(port, std::nullopt, encodings);
        ASSERT_TRUE(viewer.connected()) << viewer.failure();
        ASSERT_TRUE(viewer.refresh());
        // A frame presented just before may follow the refresh as an update.
        EXPECT_TRUE(viewer.pump_until([&] { return first_difference(viewer, shot).empty(); }))
            << first_difference(viewer, shot);
    }
}

TEST(VncEndToEnd, AClickThroughTheViewerPressesTheGuestsButtonAndOnlyTheDamageIsSent)
{
    SystemUnderTest system({ "/tests/widget_panel" }, vnc_host());
    int port = served_port(system);
    ASSERT_GT(port, 0);
    system.wait_idle();
    VncViewer viewer(port, std::nullopt, "zrle");
    ASSERT_TRUE(viewer.connected()) << viewer.failure();
    // The pointer goes over the button first: a jump across the screen
    // damages the box between where it was and where it lands.
    int x = button_center_x(1);
    auto initial = screenshot(system, "initial.png");
    ASSERT_TRUE(viewer.pointer(x, button_center_y, 0));
    // The move may still be inside the server when the system is idle.
    auto hovering = screen_changed_from(system, initial, "hovering.png");
    ASSERT_TRUE(viewer.pump_until([&] { return first_difference(viewer, hovering).empty(); }))
        << first_difference(viewer, hovering);
    // The server may still owe the viewer the whole screen once more (it
    // marks all of it when a viewer sets its pixel format): let that come.
    viewer.settle();
    std::vector<uint32_t> before = viewer.pixels();
    viewer.take_rects();
    system.new_output_lines("panel clicked");

    ASSERT_TRUE(viewer.pointer(x, button_center_y, 1)); // left down
    // The press is seen before the release is sent, as a hand would do it.
    auto pressed = screen_changed_from(system, hovering, "pressed.png");
    EXPECT_TRUE(viewer.pump_until([&] { return first_difference(viewer, pressed).empty(); }))
        << "the pressed face never reached the viewer: " << first_difference(viewer, pressed);
    auto press_rects = viewer.take_rects();
    std::vector<uint32_t> pressed_pixels = viewer.pixels();
    ASSERT_TRUE(viewer.pointer(x, button_center_y, 0)); // up
    auto after = screen_changed_from(system, pressed, "after.png");
    system.wait_idle();
    EXPECT_EQ(
        system.new_output_lines("panel clicked"), std::vector<std::string> { "panel clicked 1" });
    ASSERT_TRUE(viewer.pump_until([&] { return first_difference(viewer, after).empty(); }))
        << first_difference(viewer, after);
    auto release_rects = viewer.take_rects();

    // Each step: every changed pixel came in one of its rects, and the rects
    // are about the button's face, not the screen.
    struct Step {
        const char* name;
        const std::vector<uint32_t>& from;
        const std::vector<uint32_t>& to;
        const std::vector<e2e::ReceivedRect>& rects;
    };
    for (const Step& step : { Step { "press", before, pressed_pixels, press_rects },
             Step { "release", pressed_pixels, viewer.pixels(), release_rects } }) {
        SCOPED_TRACE(step.name);
        long long area = 0;
        for (const auto& r : step.rects)
            area += (long long)r.width * r.height;
        EXPECT_LE(area, 2LL * WidgetPanelLayout::button_size * WidgetPanelLayout::button_size)
            << "more than the damage was sent";
        int changed = 0;
        for (int y = 0; y < viewer.height(); ++y)
            for (int px = 0; px < viewer.width(); ++px) {
                size_t at = size_t(y) * viewer.width() + px;
                if (step.from[at] == step.to[at])
                    continue;
                ++changed;
                bool inside = std::any_of(step.rects.begin(), step.rects.end(), [&](const auto& r) {
                    return px >= r.x && px < r.x + r.width && y >= r.y && y < r.y + r.height;
                });
                ASSERT_TRUE(inside) << "(" << px << ", " << y << ") changed outside every rect";
            }
        EXPECT_GT(changed, 100) << "the button's face did not change";
    }
}

TEST(VncEndToEnd, KeysFromTheViewerReachTheActiveWindowAsTheSystemsKeys)
{
    SystemUnderTest system({ "/tests/window_client" }, vnc_host());
    int port = served_port(system);
    ASSERT_GT(port, 0);
    VncViewer viewer(port);
    ASSERT_TRUE(viewer.connected()) << viewer.failure();
    system.new_output_lines("client(");
    struct Stroke {
        uint32_t keysym;
        bool down;
    };
    for (auto [keysym, down] : std::vector<Stroke> { { 'a', true }, { 'a', false },
             { XK_Shift_L, true }, { 'A', true }, { 'A', false }, { XK_Shift_L, false },
             { XK_Return, true }, { XK_Return, false }, { XK_Control_L, true }, { 'c', true },
             { 'c', false }, { XK_Control_L, false }, { XK_F5, true }, { XK_F5, false } })
        ASSERT_TRUE(viewer.key(keysym, down));
    // A key the system has none for is dropped, not guessed.
    ASSERT_TRUE(viewer.key(XK_Scroll_Lock, true));
    system.wait_idle();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> lines;
    while (lines.size() < 14 && std::chrono::steady_clock::now() < deadline) {
        auto more = system.new_output_lines("client(1) key");
        lines.insert(lines.end(), more.begin(), more.end());
        system.wait_idle();
    }
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "client(1) keydown 1 97 65 0",
            "client(1) keyup 1 97 65 0",
            "client(1) keydown 1 0 15 1",
            "client(1) keydown 1 65 65 1",
            "client(1) keyup 1 65 65 1",
            "client(1) keyup 1 0 15 0",
            "client(1) keydown 1 10 4 0",
            "client(1) keyup 1 10 4 0",
            "client(1) keydown 1 0 16 2",
            "client(1) keydown 1 99 67 2",
            "client(1) keyup 1 99 67 2",
            "client(1) keyup 1 0 16 0",
            "client(1) keydown 1 0 22 0",
            "client(1) keyup 1 0 22 0",
        }));
}

TEST(VncEndToEnd, OnlyTheRightPasswordGetsIn)
{
    const std::string password = "k7#Qz!p";
    struct Source {
        const char* name;
        bool from_file;
    };
    for (auto source : { Source { "file", true }, Source { "environment", false } }) {
        SCOPED_TRACE(source.name);
        char folder[] = "/tmp/spawn-vnc-XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        std::vector<std::string> more;
        if (source.from_file)
            more = { "--vnc-password-file", write_password_file(folder, password) };
        else
            setenv("SPAWN_VNC_PASSWORD", password.c_str(), 1);
        auto system = std::make_unique<SystemUnderTest>(
            std::vector<std::string> { "/tests/window_client" }, vnc_host(more));
        unsetenv("SPAWN_VNC_PASSWORD");
        int port = served_port(*system);
        ASSERT_GT(port, 0);

        struct Attempt {
            std::optional<std::string> given;
            bool gets_in;
        };
        for (const auto& attempt :
            std::vector<Attempt> { { "wrong!", false }, { std::nullopt, false },
                { password.substr(0, 6), false }, { password + "x", false }, { password, true } }) {
            VncViewer viewer(port, attempt.given);
            EXPECT_EQ(viewer.connected(), attempt.gets_in)
                << "password " << attempt.given.value_or("(none)");
        }
        // Nothing the host wrote shows the password.
        std::string said = system->console();
        for (const auto& line : system->new_output_lines(""))
            said += line + "\n";
        EXPECT_EQ(said.find(password), std::string::npos);
        // The host still runs.
        system->wait_idle();
        std::filesystem::remove_all(folder);
    }
}

TEST(VncEndToEnd, HostileViewersNeitherCrashNorStallTheHost)
{
    SystemUnderTest system({ "/tests/widget_panel" }, vnc_host());
    int port = served_port(system);
    ASSERT_GT(port, 0);
    system.wait_idle();
    std::vector<int> held; // kept open until the end: a viewer that never leaves

    // Not RFB at all.
    std::mt19937 random(14);
    std::vector<unsigned char> garbage(256 * 1024);
    for (auto& byte : garbage)
        byte = static_cast<unsigned char>(random());
    int fd = connect_raw(port);
    ASSERT_GE(fd, 0);
    send_all(fd, garbage.data(), garbage.size());
    held.push_back(fd);

    // A proper viewer, then garbage as its messages.
    fd = raw_viewer(port);
    ASSERT_GE(fd, 0);
    send_all(fd, garbage.data(), garbage.size());
    held.push_back(fd);

    // Cut text said to be 2 GiB long, of which only a little comes.
    fd = raw_viewer(port);
    ASSERT_GE(fd, 0);
    unsigned char cut[8] = { 6, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF };
    send_all(fd, cut, sizeof cut);
    send_all(fd, garbage.data(), 4096);
    held.push_back(fd);

    // Silent connections, more than the viewers allowed at once.
    for (int i = 0; i < 16; ++i)
        if (int silent = connect_raw(port); silent >= 0)
            held.push_back(silent);

    // The kernel thread never waited on any of them: the guests go on.
    system.new_output_lines("panel clicked");
    system.click(button_center_x(0), button_center_y);
    system.wait_idle();
    EXPECT_EQ(
        system.new_output_lines("panel clicked"), std::vector<std::string> { "panel clicked 0" });

    // A flood of input from a viewer that reads nothing back.
    {
        auto flooder = connect_viewer(port);
        ASSERT_TRUE(flooder->connected()) << flooder->failure();
        for (int i = 0; i < 50000; ++i) {
            if (!flooder->pointer(500 + i % 200, 400 + i % 100, 0))
                break;
            if (i % 16 == 0 && !flooder->key('x', i % 32 == 0))
                break;
        }
        std::vector<unsigned char> huge_cut(8 + (1 << 20));
        huge_cut[0] = 6;
        uint32_t length = htonl(1 << 20);
        memcpy(&huge_cut[4], &length, 4);
        send_all(flooder->socket(), huge_cut.data(), huge_cut.size());
    }
    system.wait_idle();

    // Afterwards a viewer still gets in and sees the screen as it is.
    auto viewer = connect_viewer(port);
    ASSERT_TRUE(viewer->connected()) << viewer->failure();
    // The flood's last bytes may still be on their way through the server
    // after the system went idle, moving the pointer: the viewer must come to
    // show the screen as it is once they are through, so the screen is read
    // afresh while waiting.
    system.move(700, 500);
    system.wait_idle();
    ASSERT_TRUE(viewer->refresh());
    spawn::ws::Image shot;
    EXPECT_TRUE(viewer->pump_until([&] {
        shot = screenshot(system, "after.png");
        return first_difference(*viewer, shot).empty();
    })) << first_difference(*viewer, shot);
    system.click(button_center_x(2), button_center_y);
    system.wait_idle();
    EXPECT_EQ(
        system.new_output_lines("panel clicked"), std::vector<std::string> { "panel clicked 2" });
    for (int open : held)
        close(open);
    EXPECT_EQ(system.quit(0), 0);
}
