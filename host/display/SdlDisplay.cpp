/*
 * Opens a window on a thread of its own, feeds it frames and turns SDL's events into the system's
 * input. start() launches run() and blocks until that thread reports Running or Failed. From then
 * on present() leaves the newest frame in m_pending and pushes a wake event, and run() passes
 * input to the sink, takes the frame and draws it. m_mutex guards m_state, m_error and the pending
 * frame, and the sink is called without it held. stop() raises a flag, wakes the loop and joins
 * the thread, which closes the window and SDL itself.
 */
#include "SdlDisplay.h"

#include "winserver/KeyCodes.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace spawn::display {

namespace {

using namespace ws::keys;

// Each KMOD mask tested covers the left and right key, so either side sets the bit. Caps Lock is
// left out here; run() hands it to character_for_key() separately.
uint8_t sdl_modifiers(Uint16 mod)
{
    uint8_t m = 0;
    if (mod & KMOD_SHIFT)
        m |= mod_shift;
    if (mod & KMOD_CTRL)
        m |= mod_control;
    if (mod & KMOD_ALT)
        m |= mod_alt;
    return m;
}

// Our key code for an SDL key; 0 for keys the system has no code for.
uint8_t key_code(SDL_Keycode sym)
{
    // SDL names letter keys by their lower-case character, the system by the capital: 'a' (97)
    // becomes 'A' (65). This must come before the printable range below, which would let 97
    // through unchanged.
    if (sym >= 'a' && sym <= 'z')
        return static_cast<uint8_t>(sym - 'a' + 'A');
    // Delete is 127 in SDL, one past '~', so it falls through to the switch.
    if (sym >= ' ' && sym <= '~')
        return static_cast<uint8_t>(sym);
    if (sym >= SDLK_F1 && sym <= SDLK_F12)
        return static_cast<uint8_t>(F1 + (sym - SDLK_F1));
    switch (sym) {
    case SDLK_ESCAPE:
        return Escape;
    case SDLK_TAB:
        return Tab;
    case SDLK_BACKSPACE:
        return Backspace;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return Return;
    case SDLK_INSERT:
        return Insert;
    case SDLK_DELETE:
        return Delete;
    case SDLK_HOME:
        return Home;
    case SDLK_END:
        return End;
    case SDLK_PAGEUP:
        return PageUp;
    case SDLK_PAGEDOWN:
        return PageDown;
    case SDLK_LEFT:
        return Left;
    case SDLK_RIGHT:
        return Right;
    case SDLK_UP:
        return Up;
    case SDLK_DOWN:
        return Down;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return Shift;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return Control;
    case SDLK_LALT:
    case SDLK_RALT:
        return Alt;
    default:
        return None;
    }
}

// The results are bits, not SDL's numbering, in which middle is 2 and right is 3. Other buttons
// give 0, which run() drops.
int mouse_button(Uint8 sdl_button)
{
    switch (sdl_button) {
    case SDL_BUTTON_LEFT:
        return 1;
    case SDL_BUTTON_RIGHT:
        return 2;
    case SDL_BUTTON_MIDDLE:
        return 4;
    default:
        return 0;
    }
}

} // namespace

SdlDisplay::SdlDisplay(int width, int height, std::string title)
    : m_width(width)
    , m_height(height)
    , m_title(std::move(title))
{
}

SdlDisplay::~SdlDisplay()
{
    stop();
}

bool SdlDisplay::start(InputSink sink)
{
    std::unique_lock lock(m_mutex);
    // Only an Idle display starts a thread. A repeated call on a running one succeeds, while one
    // that has failed or stopped cannot be started again.
    if (m_state != State::Idle)
        return m_state == State::Running;
    m_state = State::Starting;
    lock.unlock();
    m_thread = std::thread([this, sink = std::move(sink)] { run(sink); });
    lock.lock();
    // The predicate also covers a thread that reported its result before this wait began.
    m_started_cv.wait(lock, [&] { return m_state != State::Starting; });
    if (m_state == State::Failed) {
        // The lock must go before the join, as run() takes the same mutex. Joining here leaves
        // nothing for stop() to join, so it pushes no event to an SDL that never came up.
        lock.unlock();
        m_thread.join();
        return false;
    }
    return true;
}

void SdlDisplay::present(const ws::Image& frame, std::span<const ws::Rect>)
{
    // The drawing code reads exactly m_width by m_height pixels, so a frame of another size must
    // not get in.
    if (frame.width != m_width || frame.height != m_height)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Running is published after m_wake_event is registered, so seeing it here under the lock
        // means the event type read below is already set.
        if (m_state != State::Running)
            return;
        m_pending.width = frame.width;
        m_pending.height = frame.height;
        // A frame not yet drawn is overwritten: with a slow window, frames are skipped rather than
        // queued.
        m_pending.pixels.assign(frame.pixels.begin(), frame.pixels.end());
        m_has_pending = true;
    }
    // Wake the SDL thread out of its event wait; pushing events is thread-safe.
    SDL_Event wake;
    SDL_zero(wake);
    wake.type = m_wake_event;
    SDL_PushEvent(&wake);
}

void SdlDisplay::stop()
{
    // The flag is set before the wake-up so that the loop finds it on waking. A second call finds
    // no joinable thread and does nothing more.
    m_stop_requested = true;
    if (m_thread.joinable()) {
        SDL_Event wake;
        SDL_zero(wake);
        wake.type = m_wake_event;
        SDL_PushEvent(&wake);
        m_thread.join();
    }
}

void SdlDisplay::choose_video_driver()
{
    // A variable set to an empty string counts as not set.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER") && set("DISPLAY"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
}

void SdlDisplay::run(InputSink sink)
{
    // Records SDL's current error and releases the waiting start(). Call it before SDL_Quit(),
    // while the message is still there to copy, and without m_mutex held, since it takes the lock
    // itself.
    auto fail = [&](const char* what) {
        std::lock_guard lock(m_mutex);
        m_error = std::string(what) + ": " + SDL_GetError();
        m_state = State::Failed;
        m_started_cv.notify_all();
    };
    choose_video_driver();
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return fail("SDL_Init");
    // Without a display server SDL falls back to drivers that show nothing;
    // the user asked for a window, so say so instead of running unseen.
    const char* driver = SDL_GetCurrentVideoDriver();
    // A driver named through SDL_VIDEODRIVER is accepted even if it shows nothing. SDL_SetError
    // puts the message where fail() looks for it.
    if (driver && !std::getenv("SDL_VIDEODRIVER")
        && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        SDL_SetError("no display to show a window on (SDL found only its '%s' video driver; "
                     "is DISPLAY or WAYLAND_DISPLAY set?)",
            driver);
        fail("SDL");
        SDL_Quit();
        return;
    }
    SDL_Window* window = SDL_CreateWindow(
        m_title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, m_width, m_height, 0);
    if (!window) {
        fail("SDL_CreateWindow");
        SDL_Quit();
        return;
    }
    // The system draws its own pointer.
    SDL_ShowCursor(SDL_DISABLE);
    m_wake_event = SDL_RegisterEvents(1);
    {
        std::lock_guard lock(m_mutex);
        m_state = State::Running;
        m_started_cv.notify_all();
    }

    ws::Image shown;
    while (!m_stop_requested) {
        SDL_Event e;
        // A timeout as well, in case a wake-up came before the event type was known.
        if (SDL_WaitEventTimeout(&e, 50)) {
            // Drains everything queued before drawing, so a burst of wake-ups costs one redraw of
            // the latest frame.
            do {
                switch (e.type) {
                case SDL_QUIT:
                    sink(ws::InputEvent::quit());
                    break;
                case SDL_MOUSEMOTION:
                    sink(ws::InputEvent::pointer_move(e.motion.x, e.motion.y));
                    break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP:
                    if (int b = mouse_button(e.button.button)) {
                        // The position goes first, so the button event applies where the click
                        // happened.
                        sink(ws::InputEvent::pointer_move(e.button.x, e.button.y));
                        sink(ws::InputEvent::pointer_button(b, e.type == SDL_MOUSEBUTTONDOWN));
                    }
                    break;
                case SDL_KEYDOWN:
                case SDL_KEYUP: {
                    const SDL_Keysym& k = e.key.keysym;
                    uint8_t code = key_code(k.sym);
                    uint8_t modifiers = sdl_modifiers(k.mod);
                    // The same table as the automation channel's gives the character.
                    uint8_t ch = character_for_key(code, modifiers, k.mod & KMOD_CAPS);
                    // Keys without a code of ours send nothing, neither on press nor on release.
                    if (code)
                        sink(ws::InputEvent::key(ch, code, modifiers, e.type == SDL_KEYDOWN));
                    break;
                }
                case SDL_WINDOWEVENT:
                    // Exposed again: the window surface may have lost its pixels.
                    if (e.window.event == SDL_WINDOWEVENT_EXPOSED && !shown.pixels.empty()) {
                        std::lock_guard lock(m_mutex);
                        // A waiting frame is newer than the one shown and will repaint the window
                        // anyway, so it must not be overwritten with the old one.
                        if (!m_has_pending) {
                            m_pending = shown;
                            m_has_pending = true;
                        }
                    }
                    break;
                default:
                    break;
                }
            } while (SDL_PollEvent(&e));
        }

        {
            std::lock_guard lock(m_mutex);
            if (!m_has_pending)
                continue;
            // Swapping keeps the locked section short and hands the old buffer back for present()
            // to refill. What m_pending then holds is stale, which is why m_has_pending is cleared
            // with it.
            std::swap(shown, m_pending);
            m_has_pending = false;
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (!surface)
            continue;
        // The source is 32-bit ARGB with rows of m_width * 4 bytes and no padding. The target's
        // format and pitch come from the surface, as they depend on the video driver.
        SDL_ConvertPixels(m_width, m_height, SDL_PIXELFORMAT_ARGB8888, shown.pixels.data(),
            m_width * 4, surface->format->format, surface->pixels, surface->pitch);
        SDL_UpdateWindowSurface(window);
        ++m_frames_shown;
    }

    {
        // Once Stopped is set, present() turns frames away. The window and SDL are then closed on
        // the thread that opened them.
        std::lock_guard lock(m_mutex);
        m_state = State::Stopped;
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
}

} // namespace spawn::display
