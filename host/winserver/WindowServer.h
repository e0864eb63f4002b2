#pragma once

#include "ComposedScreen.h"
#include "EventQueues.h"
#include "Geometry.h"
#include "Image.h"
#include "InputEvent.h"
#include "PaintFlash.h"
#include "PointerRouter.h"
#include "ScreenRegion.h"
#include "ServerObserver.h"
#include "Stacking.h"
#include "StoreTable.h"
#include "SystemFont.h"
#include "WindowServerLimits.h"
#include "abi/gui_records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spawn::ws {

struct WindowInfo {
    int id = 0;
    int owner = 0;
    std::string title;
    Rect rect;
    bool active = false;
};

// Callbacks into the kernel; each runs synchronously inside the server call
// that caused it, on the kernel thread.
struct WindowServerHooks {
    // `pid`'s event queue went from empty to non-empty (wake its select).
    std::function<void(int pid)> events_available;
    // The screen needs composing (compose and present a frame at the end of the turn).
    std::function<void()> screen_changed;
    // A store is gone for good (neither current nor held): its guest mapping
    // may be dropped. Not called for stores of an exited process.
    std::function<void(int pid, int store_id)> store_freed;
};

// What happened to a window, for an observer outside the kernel (the
// automation channel's events). `window` is as it is after the change (as it
// was, for Destroyed).
struct WindowChange {
    enum class Kind { Created, Destroyed, Activated, Retitled, Moved };
    Kind kind = Kind::Created;
    WindowInfo window;
};

// The window server: windows, their backing stores, stacking, activation,
// input routing and the per-process event queues. Single-threaded and free of
// any kernel machinery: every call-serving method takes the caller's pid and
// host copies of its records, and returns >= 0 or a negated system error code
// (42 bad window, 43 bad backing store, 22 invalid argument, 11 limits, 12 memory).
// Destroying a window frees its stores, held or not.
//
// Its parts by job: the stores (StoreTable), the queues (EventQueues), the
// order on the screen (Stacking), the screen with its damage and paint
// flashing (ComposedScreen). What ties them together is here, a file per
// job: the windows and their calls (WindowServer.cpp), the scene they make
// (Scene.cpp), input (Input.cpp).
class WindowServer final : private SceneSource {
public:
    static constexpr std::size_t title_capacity = GUI_WINDOW_TITLE_CAPACITY;
    static constexpr std::size_t max_title_length = title_capacity - 1;

    explicit WindowServer(
        int screen_width = 1024, int screen_height = 768, WindowServerLimits limits = {});
    WindowServer(const WindowServer&) = delete;
    WindowServer& operator=(const WindowServer&) = delete;

    void set_hooks(WindowServerHooks hooks);
    // Told of repaints, compositions and input (null: nobody). Not owned.
    void set_observer(ServerObserver* observer);
    // A second one beside it (the automation channel's events). Not owned.
    void set_event_observer(ServerObserver* observer);
    // Told of every change, synchronously, on the kernel thread; must not
    // call back into the server.
    void set_window_observer(std::function<void(const WindowChange&)> observer)
    {
        m_window_observer = std::move(observer);
    }
    // Titles are drawn with this font; without one they are left out.
    void set_font(std::optional<SystemFont> font);

    // --- calls 68..78
    int create_window(int pid, const GUI_CreateWindowParams& params);
    int destroy_window(int pid, int window_id);
    int get_backing_store(int pid, int window_id, BackingStoreGrant& out);
    int release_backing_store(int pid, int store_id);
    int invalidate(int pid, int window_id, const GUI_Rect* rect); // null: the whole window
    int set_title(int pid, int window_id, std::string_view title);
    int get_rect(int pid, int window_id, GUI_Rect& out) const;
    int set_rect(int pid, int window_id, const GUI_Rect& rect);
    int paint_finished(int pid, int window_id, const GUI_Rect& rect);
    int set_cursor_tracking(int pid, int window_id, bool enabled);

    // --- the event device
    bool has_events(int pid) const { return m_queues.has_events(pid); }
    std::optional<GUI_Event> pop_event(int pid) { return m_queues.pop(pid); }

    // Destroys the process's windows and stores and drops its queue.
    void process_exited(int pid);

    // --- input, screen coordinates (Input.cpp)
    void mouse_move(int x, int y);
    void mouse_button(int button, bool pressed);
    void key(uint8_t character, uint8_t keycode, uint8_t modifiers, bool pressed);
    void handle_input(const InputEvent& event);
    // Sees every input record that reaches handle_input, before it acts
    // (recording); empty: none.
    void set_input_observer(std::function<void(const InputEvent&)> observer)
    {
        m_input_observer = std::move(observer);
    }

    // --- the screen
    // Composes what changed since the last composition, once: the kernel calls
    // this at the end of its turn. False when nothing had changed.
    bool compose() { return m_screen.compose(); }
    // The rects composed since the last call, whoever asked for the
    // composition (the turn's end or a screenshot): what a display that sends
    // only changes is owed. Bounded like the damage itself.
    ScreenRegion take_composed() { return m_screen.take_composed(); }

    // --- paint flashing: every composed rect outlined for `length`
    void set_paint_flash(bool on, std::chrono::milliseconds length = PaintFlash::default_length);
    bool paint_flash_on() const { return m_screen.paint_flash_on(); }
    // Takes away the outlines whose moment is over (the rects are composed
    // afresh and owed to the display). Called while flashing is on.
    void expire_paint_flash(PaintFlash::Clock::time_point now);

    // --- what a script asks of a window, as the user's clicks would do it
    // (WindowRequests.cpp); false when there is no such window.
    bool activate_window(int window_id); // the keyboard, and the top of the stack
    bool raise_window(int window_id); // the top of the stack only
    bool request_close(int window_id); // its close box: the program decides

    // --- observation
    std::vector<WindowInfo> windows() const; // bottom to top
    bool paint_pending() const { return m_queues.paint_pending(); }
    int active_window() const { return m_stacking.active(); }
    Point cursor() const override { return m_cursor; }
    uint32_t buttons() const { return m_pointer.buttons(); }
    PointerRouter::Mode pointer_mode() const { return m_pointer.mode(); }
    // The screen as composed, with whatever changed until now composed first.
    const Image& screen() const { return m_screen.framebuffer(); }
    Image render_screen(bool with_pointer) const;
    std::optional<Image> window_content(int window_id) const; // opaque copy of the store
    int screen_width() const { return m_screen.width(); }
    int screen_height() const { return m_screen.height(); }
    std::size_t dropped_input(int pid) const { return m_queues.dropped_input(pid); }

private:
    void use_observers(); // the one observer the parts are told of
    struct Window {
        int id = 0;
        int owner = 0;
        std::string title;
        Rect rect;
        uint32_t color = 0;
        int store_id = 0;
    };

    // Windows (WindowServer.cpp).
    Window* owned_window(int pid, int window_id);
    const Window* owned_window(int pid, int window_id) const;
    int validate_rect(const GUI_Rect& rect) const;
    // The window leaves with its stores and records; `exited`: its whole
    // process is going, so the kernel is not told of the stores and the
    // keyboard is passed on once, by the caller.
    void erase_window(int window_id, bool exited);
    void move_window(Window& window, int x, int y);
    void tell(WindowChange::Kind kind, const Window& window) const;
    WindowInfo info(const Window& window) const;

    // The scene (Scene.cpp): activation, stacking, and the marks that
    // trigger a composition (each tells the kernel the screen changed).
    void activate(int window_id);
    void raise(int window_id);
    void damage(const Rect& screen_rect);
    void screen_changed() const;
    std::vector<SceneWindow> scene() const override;

    // Input (Input.cpp).
    void send_mouse(uint32_t type, int window_id, int button);
    PointerHit hit_test(Point p) const;
    void follow(const PointerRoute& route, uint32_t mouse_type, int button);

    WindowServerLimits m_limits;
    WindowServerHooks m_hooks;
    ServerObserver* m_observer = nullptr; // m_observers.one()
    ServerObserverPair m_observers;
    std::function<void(const WindowChange&)> m_window_observer;
    std::function<void(const InputEvent&)> m_input_observer;
    std::optional<SystemFont> m_font;

    std::map<int, Window> m_windows;
    std::map<int, int> m_window_counts; // by owner
    int m_next_window_id = 1;
    StoreTable m_stores;
    EventQueues m_queues;
    Stacking m_stacking;

    Point m_cursor;
    PointerRouter m_pointer;

    // The composed screen is a cache of the scene: bringing it up to date
    // changes nothing a caller can see but the pixels, hence mutable.
    mutable ComposedScreen m_screen;
};

} // namespace spawn::ws
