#pragma once

#include "BackingStore.h"
#include "Compositor.h"
#include "Geometry.h"
#include "Image.h"
#include "InputEvent.h"
#include "PaintFlash.h"
#include "PointerRouter.h"
#include "ScreenRegion.h"
#include "ServerObserver.h"
#include "SystemFont.h"
#include "abi/gui_records.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spawn::ws {

// Bounds that keep a guest from exhausting the host.
struct WindowServerLimits {
    int max_dimension = 4096; // window width and height: 1..max_dimension
    int max_coordinate = 1 << 16; // |x|, |y| of a window's position
    int max_windows_per_process = 64;
    int max_windows = 256;
    std::size_t max_store_bytes_per_process = std::size_t(256) << 20;
    std::size_t max_store_bytes = std::size_t(1) << 30;
    // Each store is a host descriptor: current ones and replaced ones still
    // held, counted per process and in all.
    int max_stores_per_process = 128;
    int max_stores = 512;
    std::size_t max_queued_input = 4096; // input records per process; more are dropped
    int max_holds_per_store = 1 << 16;
};

// What get_backing_store hands the kernel. `store_id` is never reused, so the
// kernel can keep one guest mapping per id and map anew only when it changes
// (a window gets a new store when its size changes).
struct BackingStoreGrant {
    int store_id = 0;
    int width = 0;
    int height = 0;
    int pitch = 0; // bytes per row: width * 4
    int fd = -1; // memfd holding the pixels; owned by the server
    std::size_t size_bytes = 0;
};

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
class WindowServer {
public:
    static constexpr std::size_t kTitleCapacity = GUI_WINDOW_TITLE_CAPACITY;
    static constexpr std::size_t kMaxTitleLength = kTitleCapacity - 1;

    explicit WindowServer(
        int screen_width = 1024, int screen_height = 768, WindowServerLimits limits = {});

    void set_hooks(WindowServerHooks hooks) { m_hooks = std::move(hooks); }
    // Told of repaints, compositions and input (null: nobody). Not owned.
    void set_observer(ServerObserver* observer)
    {
        m_observers.first = observer;
        m_observer = m_observers.one();
    }
    // A second one beside it (the automation channel's events). Not owned.
    void set_event_observer(ServerObserver* observer)
    {
        m_observers.second = observer;
        m_observer = m_observers.one();
    }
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
    bool has_events(int pid) const;
    std::optional<GUI_Event> pop_event(int pid);

    // Destroys the process's windows and stores and drops its queue.
    void process_exited(int pid);

    // --- input, screen coordinates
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
    bool compose();
    // The rects composed since the last call, whoever asked for the
    // composition (the turn's end or a screenshot): what a display that sends
    // only changes is owed. Bounded like the damage itself.
    ScreenRegion take_composed();

    // --- paint flashing: every composed rect outlined for `length`
    void set_paint_flash(bool on, std::chrono::milliseconds length = PaintFlash::kDefaultLength);
    bool paint_flash_on() const { return m_flash.on(); }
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
    bool paint_pending() const; // a Paint record waits in some queue
    int active_window() const { return m_active; }
    Point cursor() const { return m_cursor; }
    uint32_t buttons() const { return m_pointer.buttons(); }
    PointerRouter::Mode pointer_mode() const { return m_pointer.mode(); }
    // The screen as composed, with whatever changed until now composed first.
    const Image& screen() const;
    Image render_screen(bool with_pointer) const;
    std::optional<Image> window_content(int window_id) const; // opaque copy of the store
    int screen_width() const { return m_compositor.width(); }
    int screen_height() const { return m_compositor.height(); }
    std::size_t dropped_input(int pid) const;

private:
    struct Store {
        int id = 0;
        int owner = 0;
        int window_id = 0;
        std::unique_ptr<BackingStore> memory;
        int holds = 0;
        bool current = true;
    };
    struct Window {
        int id = 0;
        int owner = 0;
        std::string title;
        Rect rect;
        uint32_t color = 0;
        int store_id = 0;
    };
    struct Client {
        std::deque<GUI_Event> queue;
        int window_count = 0;
        int store_count = 0;
        std::size_t store_bytes = 0;
        std::size_t dropped_input = 0;
    };
    Window* owned_window(int pid, int window_id);
    const Window* owned_window(int pid, int window_id) const;
    int validate_rect(const GUI_Rect& rect) const;
    int make_store(Window& window, int width, int height, const BackingStore* copy_from);
    void retire_store(int store_id);
    void free_store_if_unused(int store_id);
    // Frees a store whatever its holds; the hook tells the kernel.
    std::map<int, Store>::iterator free_store(std::map<int, Store>::iterator it);
    void erase_window(int window_id, bool pass_keyboard);

    bool queue(int pid, const GUI_Event& event, bool is_input); // false: dropped
    void queue_paint(Window& window, const Rect& rect);
    void send_mouse(uint32_t type, int window_id, int button);
    void activate(int window_id);
    void raise(int window_id);
    PointerHit hit_test(Point p) const;
    void follow(const PointerRoute& route, uint32_t mouse_type, int button);
    void move_window(Window& window, int x, int y);
    void tell(WindowChange::Kind kind, const Window& window) const;

    // Marks screen_rect for the next composition.
    void damage(const Rect& screen_rect);
    bool compose_damage() const;
    void flash_composed() const;
    void erase_outlines(const std::vector<Rect>& rects);
    std::vector<SceneWindow> scene() const;

    WindowServerLimits m_limits;
    WindowServerHooks m_hooks;
    ServerObserver* m_observer = nullptr; // m_observers.one()
    ServerObserverPair m_observers;
    std::function<void(const WindowChange&)> m_window_observer;
    std::optional<SystemFont> m_font;
    // The composed screen is a cache of the scene: bringing it up to date
    // changes nothing a caller can see but the pixels, hence mutable.
    mutable Compositor m_compositor;
    mutable ScreenRegion m_damage; // what changed since the last composition
    mutable ScreenRegion m_composed; // composed since take_composed()
    mutable PaintFlash m_flash; // outlines live on the composed screen
    std::function<void(const InputEvent&)> m_input_observer;

    std::map<int, Window> m_windows;
    std::vector<int> m_stacking; // bottom to top
    std::map<int, Store> m_stores;
    std::map<int, Client> m_clients;
    std::size_t m_store_bytes = 0;
    int m_store_count = 0;
    int m_next_window_id = 1;
    int m_next_store_id = 1;

    int m_active = 0;
    Point m_cursor;
    PointerRouter m_pointer;
};

} // namespace spawn::ws
