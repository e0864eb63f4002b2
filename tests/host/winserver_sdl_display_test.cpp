// The SDL front end in a real X server (Xvfb): frames reach the window's
// pixels on the X screen, and pointer motion, buttons and keys come back as input.

#include "ChildGroup.h"
#include "display/DisplayChoice.h"
#include "display/SdlDisplay.h"
#include "winserver/KeyCodes.h"

#include <gtest/gtest.h>

#ifdef SPAWN_TEST_HAVE_X11
#include <X11/Xlib.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace spawn;
using namespace std::chrono_literals;

namespace {

// Looks through the directories of PATH in order and returns the first executable Xvfb, or an
// empty string, on which the test skips itself.
std::string find_xvfb()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0;;) {
        std::size_t colon = dirs.find(':', start);
        // For "/usr/bin:/bin" the first colon is at 8, giving "/usr/bin/Xvfb", and the search goes
        // on at 9. In the last entry colon is npos, and substr cuts the oversized length down to
        // what is left.
        std::string candidate = dirs.substr(start, colon - start) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos)
            return {};
        start = colon + 1;
    }
}

// An Xvfb of our own whose screen is a file in the XWD format (-fbdir).
class Xvfb {
public:
    bool start(const std::string& binary)
    {
        // mkdtemp writes the name it chose over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char dir_template[] = "/tmp/spawn-xvfb-XXXXXX";
        if (!mkdtemp(dir_template))
            return false;
        // Set once the directory exists. The destructor takes a non-empty value as the sign that
        // there is something to remove.
        m_dir = dir_template;
        // Xvfb takes a free display itself and names it on this pipe once
        // it accepts connections: one this test found free could be taken
        // by another X server (another test run's) before Xvfb took it.
        int named[2];
        // Both ends close on exec, so programs started elsewhere do not inherit them. The child
        // lifts this for the one end that Xvfb has to write to.
        if (pipe2(named, O_CLOEXEC) != 0)
            return false;
        std::string named_fd = std::to_string(named[1]);
        // Its output in a file, not on ctest's: whatever it starts and leaves
        // holding that would keep ctest waiting.
        std::string log = log_file();
        pid_t pid = test::fork_in_own_group();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_RDONLY);
            int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Descriptors made by dup2 do not close on exec, so Xvfb starts with these three as
            // its standard streams.
            dup2(null_fd, 0);
            dup2(log_fd, 1);
            dup2(log_fd, 2);
            // Without this the exec would close the pipe, and the number passed with -displayfd
            // would name no open descriptor.
            fcntl(named[1], F_SETFD, 0);
            // Returns only if the program could not be started. The list of arguments is variadic,
            // so its end must be a null of pointer type.
            execl(binary.c_str(), binary.c_str(), "-displayfd", named_fd.c_str(), "-screen", "0",
                "640x480x24", "-fbdir", m_dir.c_str(), "-nolisten", "tcp", "-noreset",
                static_cast<char*>(nullptr));
            // _exit skips the exit handlers and stream buffers copied from the test process, which
            // exit would run and flush a second time.
            _exit(127);
        }
        // As long as the parent held a write end, the pipe would not report its end when Xvfb
        // dies, and the read below would wait out its ten seconds.
        close(named[1]);
        // Stored before the checks that can fail, so the destructor stops the server even when
        // start returns false.
        m_group = test::ChildGroup(pid);
        std::string number = read_line(named[0], 10s);
        close(named[0]);
        // std::stoi throws on text that is no number, so anything but digits is refused first.
        // Empty covers a timeout and a server that ended early.
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        m_display = std::stoi(number);
        // The display may be announced before the screen file can be seen, so this waits for the
        // file up to 100 times 100 ms, about ten seconds.
        for (int i = 0; i < 100; ++i) {
            if (access(screen_file().c_str(), F_OK) == 0)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    ~Xvfb()
    {
        // Asked first, so that it takes its lock file and socket away.
        if (m_group.leader() > 0 && !m_group.poll()) {
            kill(m_group.leader(), SIGTERM);
            // Waits until the server is gone before its files are deleted, since it could still be
            // using them.
            m_group.wait();
        }
        if (!m_dir.empty()) {
            unlink(screen_file().c_str());
            unlink(log_file().c_str());
            // rmdir removes empty directories only, so the two files have to go first.
            rmdir(m_dir.c_str());
        }
    }
    std::string display_name() const { return ":" + std::to_string(m_display); }
    std::string screen_file() const { return m_dir + "/Xvfb_screen0"; }
    std::string log() const
    {
        std::ifstream in(log_file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string log_file() const { return m_dir + "/xvfb.log"; }
    // A line from `fd` without its newline; empty at its end or past `limit`.
    static std::string read_line(int fd, std::chrono::milliseconds limit)
    {
        std::string line;
        // One deadline for the whole line, so a writer sending a byte now and then cannot stretch
        // the limit.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable { fd, POLLIN, 0 };
            char c;
            // The time left is tested first, because poll takes a negative timeout as waiting
            // forever. Reading single bytes takes nothing beyond the newline. An unfinished line
            // is dropped, not returned in part.
            if (left.count() <= 0 || poll(&readable, 1, int(left.count())) <= 0
                || read(fd, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
    }
    test::ChildGroup m_group;
    int m_display = 0;
    std::string m_dir;
};

// The X screen as 0x00RRGGBB pixels, from the XWD file Xvfb keeps.
struct XScreen {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Rows follow each other without gaps. The coordinates are not checked, so callers must stay
    // inside width and height. The cast makes the product a size_t.
    uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Decodes one snapshot of the screen file. Any file that is too short or has another pixel layout
// gives nullopt, which the caller treats as a reason to try again.
std::optional<XScreen> read_xwd(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header has 25 fields of four bytes. The highest one used is field 19, at bytes 76 to 79.
    if (f.size() < 100)
        return std::nullopt;
    // Header fields are stored with the most significant byte first. Putting them together by hand
    // gives the same value on any host.
    auto card = [&](int index) {
        const uint8_t* p = &f[index * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    uint32_t header = card(0), width = card(4), height = card(5), byte_order = card(7),
             bpp = card(11), line = card(12), red = card(14), green = card(15), blue = card(16),
             ncolors = card(19);
    if (bpp != 32 || red != 0xFF0000 || green != 0xFF00 || blue != 0xFF)
        return std::nullopt;
    // The header gives its own size in bytes, and colour entries of 12 bytes each follow it. With
    // a header of 160 bytes and 256 colours the pixels would start at 3232.
    std::size_t offset = header + ncolors * 12;
    // Checked before any pixel is read, since the indexing below has no bounds check of its own.
    if (f.size() < offset + static_cast<std::size_t>(line) * height)
        return std::nullopt;
    XScreen s;
    s.width = static_cast<int>(width);
    s.height = static_cast<int>(height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Steps by the stated bytes per line, which may exceed width * 4 if the rows are
            // padded.
            const uint8_t* p = &f[offset + y * line + x * 4];
            // Order 0 puts the least significant byte first: C0 40 20 gives 0x2040C0. Otherwise
            // the unused byte comes first and the colour is in p[1] to p[3].
            uint32_t v = byte_order == 0
                ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
            s.pixels.push_back(v & 0xFFFFFF);
        }
    }
    return s;
}

constexpr int kW = 200, kH = 120;
constexpr uint32_t kLeft = 0x2040C0, kRight = 0xE0A020, kMark = 0x10E010;

// Two halves in different colours and a 10 by 10 mark off the centre. The picture has no symmetry,
// so a mirrored or turned one would not pass for it.
ws::Image test_frame()
{
    ws::Image frame(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            frame.row(y)[x] = 0xFF000000 | (x < kW / 2 ? kLeft : kRight);
    for (int y = 50; y < 60; ++y)
        for (int x = 30; x < 40; ++x)
            frame.row(y)[x] = 0xFF000000 | kMark;
    return frame;
}

// Where the frame's top-left pixel sits on the X screen, if it is shown 1:1.
std::optional<std::pair<int, int>> find_frame(const XScreen& s)
{
    // The limits keep every probe inside the screen: at 640 by 480, x runs to 440 and y to 360.
    for (int y = 0; y + kH <= s.height; ++y) {
        for (int x = 0; x + kW <= s.width; ++x) {
            // Eight probes stand in for comparing all 24000 pixels. Column 40 just past the mark
            // and the colour change between columns 99 and 100 fix the scale, so a stretched frame
            // fails.
            if (s.at(x, y) != kLeft || s.at(x + kW - 1, y) != kRight
                || s.at(x + 30, y + 50) != kMark || s.at(x + 39, y + 59) != kMark
                || s.at(x + 40, y + 59) != kLeft || s.at(x + kW - 1, y + kH - 1) != kRight
                || s.at(x + kW / 2 - 1, y + kH - 1) != kLeft
                || s.at(x + kW / 2, y + kH - 1) != kRight)
                continue;
            return std::pair { x, y };
        }
    }
    return std::nullopt;
}

} // namespace

TEST(WinserverSdlDisplay, ChoosesHeadlessWithoutADisplayServer)
{
    const char* saved_display = std::getenv("DISPLAY");
    const char* saved_wayland = std::getenv("WAYLAND_DISPLAY");
    // Copied, because changing the environment may invalidate what getenv returned. The old
    // pointers are used later merely to tell unset from set, so a variable that was missing is not
    // restored as empty.
    std::string d = saved_display ? saved_display : "", w = saved_wayland ? saved_wayland : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(display::default_display_kind(), display::DisplayKind::Headless);
    setenv("DISPLAY", ":9999", 1); // nothing listens there
    EXPECT_EQ(display::default_display_kind(), display::DisplayKind::Headless);
    unsetenv("DISPLAY");
    if (saved_display)
        setenv("DISPLAY", d.c_str(), 1);
    if (saved_wayland)
        setenv("WAYLAND_DISPLAY", w.c_str(), 1);

    // Reduces a parse to its display kind. Both an error text and a choice without a kind become
    // nullopt.
    auto kind_of = [](std::string_view text) {
        auto parsed = display::parse_display_choice(text);
        auto* choice = std::get_if<display::DisplayChoice>(&parsed);
        return choice ? choice->kind : std::nullopt;
    };
    EXPECT_EQ(kind_of("sdl"), display::DisplayKind::Sdl);
    EXPECT_EQ(kind_of("headless"), display::DisplayKind::Headless);
    // The names are matched with their case, so capitals give an error text.
    EXPECT_TRUE(std::holds_alternative<std::string>(display::parse_display_choice("SDL")));
    EXPECT_EQ(
        display::make_display({ display::DisplayKind::Headless, {} }, 10, 10)->name(), "headless");
}

TEST(WinserverSdlDisplay, ShowsFramesInARealWindowAndReportsInput)
{
    std::string xvfb_binary = find_xvfb();
    if (xvfb_binary.empty())
        GTEST_SKIP() << "Xvfb is not installed";
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.start(xvfb_binary)) << "Xvfb did not come up:\n" << xvfb.log();
    // Has to precede the start of the display, which finds its X server through this variable.
    // With a Wayland display also set, the frames might go there instead.
    setenv("DISPLAY", xvfb.display_name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(display::default_display_kind(), display::DisplayKind::Sdl);

    // The mutex guards the list between the input callback and the searches below. Both are
    // declared before the display, so they are destroyed after it and outlive its callbacks.
    std::mutex mutex;
    std::vector<ws::InputEvent> inputs;
    display::SdlDisplay sdl(kW, kH);
    ASSERT_TRUE(sdl.start([&](const ws::InputEvent& e) {
        std::lock_guard lock(mutex);
        inputs.push_back(e);
    })) << sdl.error();

    ws::Image frame = test_frame();
    std::optional<std::pair<int, int>> origin;
    auto deadline = std::chrono::steady_clock::now() + 15s;
    // The frame is presented again in every round, because the window may not be on the screen yet
    // when the first one is sent. A screen file that cannot be read just costs a round.
    while (!origin && std::chrono::steady_clock::now() < deadline) {
        ws::Rect whole { 0, 0, frame.width, frame.height };
        sdl.present(frame, { &whole, 1 });
        std::this_thread::sleep_for(100ms);
        if (auto screen = read_xwd(xvfb.screen_file()))
            origin = find_frame(*screen);
    }
    ASSERT_TRUE(origin) << "the frame never showed on the X screen";
    EXPECT_GE(sdl.frames_shown(), 1u);

#ifdef SPAWN_TEST_HAVE_X11
    // Move the X pointer into the window, as a user would; it must come back
    // as a pointer move in screen (window) coordinates.
    Display* x = XOpenDisplay(xvfb.display_name().c_str());
    ASSERT_TRUE(x);
    // Searches everything received so far under the lock, so a move that arrived in an earlier
    // round counts too.
    auto has_move = [&](int px, int py) {
        std::lock_guard lock(mutex);
        for (const auto& e : inputs) {
            if (e.kind == ws::InputEvent::Kind::PointerMove && e.x == px && e.y == py)
                return true;
        }
        return false;
    };
    bool seen = false;
    deadline = std::chrono::steady_clock::now() + 10s;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        // Warps in root coordinates, so the frame's origin is added, and the window should report
        // 20,30. Two points take turns because a warp to where the pointer already is would cause
        // no motion. A round succeeds when both have been reported.
        XWarpPointer(
            x, None, DefaultRootWindow(x), 0, 0, 0, 0, origin->first + 20, origin->second + 30);
        // Xlib buffers requests, so without a flush the warp could stay in this process during the
        // sleep.
        XFlush(x);
        std::this_thread::sleep_for(100ms);
        seen = has_move(20, 30);
        XWarpPointer(
            x, None, DefaultRootWindow(x), 0, 0, 0, 0, origin->first + 25, origin->second + 33);
        XFlush(x);
        std::this_thread::sleep_for(100ms);
        seen = seen && has_move(25, 33);
    }
    EXPECT_TRUE(seen) << "pointer motion in the window did not reach the input sink";

    // A press of the left button and of the A key, sent to the window under the pointer.
    ::Window root_return, child = 0;
    int rx, ry, wx, wy;
    unsigned mask;
    // Yields the direct child of the root window under the pointer, which the last warp left at
    // 25,33 in the frame. The events are sent to that window.
    XQueryPointer(x, DefaultRootWindow(x), &root_return, &child, &rx, &ry, &wx, &wy, &mask);
    ASSERT_NE(child, 0u) << "no window under the pointer";
    // Zeroed first, so the fields not set below, such as the modifier state, are sent as none.
    XEvent press {};
    press.xbutton.type = ButtonPress;
    press.xbutton.display = x;
    press.xbutton.window = child;
    press.xbutton.root = DefaultRootWindow(x);
    press.xbutton.button = Button1;
    press.xbutton.x = 25;
    press.xbutton.y = 33;
    press.xbutton.same_screen = True;
    XSendEvent(x, child, True, ButtonPressMask, &press);
    XEvent key {};
    key.xkey.type = KeyPress;
    key.xkey.display = x;
    key.xkey.window = child;
    key.xkey.root = DefaultRootWindow(x);
    // Keycodes depend on the server's keymap, so the code is looked up from the key's name.
    key.xkey.keycode = XKeysymToKeycode(x, XStringToKeysym("a"));
    key.xkey.same_screen = True;
    XSendEvent(x, child, True, KeyPressMask, &key);
    XFlush(x);
    // Repeats a search of all received events for up to five seconds. The inner block releases the
    // lock before the sleep, or the callback could not add the awaited event meanwhile.
    auto find = [&](auto match) {
        deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                for (const auto& e : inputs) {
                    if (match(e))
                        return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    EXPECT_TRUE(find([](const ws::InputEvent& e) {
        return e.kind == ws::InputEvent::Kind::PointerButton && e.button == 1 && e.pressed;
    })) << "the left button press did not arrive as button 1";
    // The key event has no Shift, so the character is small while the key code is the capital.
    EXPECT_TRUE(find([](const ws::InputEvent& e) {
        return e.kind == ws::InputEvent::Kind::Key && e.pressed && e.character == 'a'
            && e.keycode == 'A' && e.modifiers == 0;
    })) << "the A key did not arrive as character 'a', key code 'A'";

    // The keys that type control characters carry them, as the automation
    // channel's key table says; a function key carries its code alone.
    struct KeyCase {
        const char* keysym;
        const char* name;
    };
    for (const auto& c :
        std::vector<KeyCase> { { "Return", "Return" }, { "Tab", "Tab" }, { "Escape", "Escape" },
            { "BackSpace", "Backspace" }, { "F5", "F5" }, { "Page_Down", "PageDown" } }) {
        // The expected values come from the key table itself, so both input paths are held to the
        // same numbers. X and the table spell some names differently, such as Page_Down and
        // PageDown.
        auto expected = std::get<ws::keys::Stroke>(ws::keys::parse_chord(c.name));
        // Reuses the earlier event and changes the keycode alone. Each case is a key not sent
        // before, so a match in the growing list cannot stem from an earlier one.
        key.xkey.keycode = XKeysymToKeycode(x, XStringToKeysym(c.keysym));
        XSendEvent(x, child, True, KeyPressMask, &key);
        XFlush(x);
        EXPECT_TRUE(find([&](const ws::InputEvent& e) {
            return e.kind == ws::InputEvent::Kind::Key && e.pressed
                && e.character == expected.character && e.keycode == expected.keycode
                && e.modifiers == 0;
        })) << c.keysym
            << " did not arrive as character " << int(expected.character) << ", key code "
            << int(expected.keycode);
    }
    XCloseDisplay(x);
#endif
    // Stops the display while Xvfb is still running, as the server goes away when the test ends.
    // Clearing the variable keeps later tests in this process from looking for that server.
    sdl.stop();
    unsetenv("DISPLAY");
}
