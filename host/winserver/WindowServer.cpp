// The windows: calls 68..78, a process's end, and what the server tells its
// observers of them. The scene they make is in Scene.cpp, input in Input.cpp.

#include "WindowServer.h"

#include "FrameStyle.h"
#include "abi/error_codes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace spawn::ws {

using namespace spawn::abi;

// The screen gets this server as the SceneSource it composes from. The cursor starts in the
// middle, at 512, 384 on the default 1024 by 768 screen, and the whole screen is damaged so that
// the first composition covers it.
WindowServer::WindowServer(int screen_width, int screen_height, WindowServerLimits limits)
    : m_limits(limits)
    , m_stores(limits)
    , m_queues(limits.max_queued_input)
    , m_screen(screen_width, screen_height, *this)
{
    m_cursor = { m_screen.width() / 2, m_screen.height() / 2 };
    damage(m_screen.bounds());
}

void WindowServer::set_hooks(WindowServerHooks hooks)
{
    m_hooks = std::move(hooks);
    // The parts get their hooks out of m_hooks, because the parameter has been moved from by now.
    m_stores.set_freed_hook(m_hooks.store_freed);
    m_queues.set_available_hook(m_hooks.events_available);
}

void WindowServer::set_observer(ServerObserver* observer)
{
    m_observers.first = observer;
    use_observers();
}

void WindowServer::set_event_observer(ServerObserver* observer)
{
    m_observers.second = observer;
    use_observers();
}

void WindowServer::use_observers()
{
    m_observer = m_observers.one();
    m_queues.set_observer(m_observer);
    m_screen.set_observer(m_observer);
}

void WindowServer::set_font(std::optional<SystemFont> font)
{
    m_font = std::move(font);
    // The screen is given a pointer into m_font, so it must be set again after each change and
    // goes null together with the font.
    m_screen.set_font(m_font ? &*m_font : nullptr);
    damage(m_screen.bounds());
}

// ---------------------------------------------------------------- windows

WindowServer::Window* WindowServer::owned_window(int pid, int window_id)
{
    auto it = m_windows.find(window_id);
    // An unknown id and another process's window give the same null, which callers turn into
    // -E_BADWINDOW, so a process cannot tell the two apart.
    if (it == m_windows.end() || it->second.owner != pid)
        return nullptr;
    return &it->second;
}

const WindowServer::Window* WindowServer::owned_window(int pid, int window_id) const
{
    return const_cast<WindowServer*>(this)->owned_window(pid, window_id);
}

int WindowServer::validate_rect(const GUI_Rect& r) const
{
    // With the default limits a width of 4096 passes and 4097 does not; below, an x of -65536
    // passes and -65537 does not.
    if (r.width <= 0 || r.height <= 0 || r.width > m_limits.max_dimension
        || r.height > m_limits.max_dimension)
        return -E_INVAL;
    if (r.x < -m_limits.max_coordinate || r.x > m_limits.max_coordinate
        || r.y < -m_limits.max_coordinate || r.y > m_limits.max_coordinate)
        return -E_INVAL;
    return 0;
}

int WindowServer::create_window(int pid, const GUI_CreateWindowParams& params)
{
    // The search stays within the array, so a title without a terminator is refused instead of
    // read past its end. The place found also ends the copy below.
    const void* nul = std::memchr(params.title, 0, sizeof params.title);
    if (!nul)
        return -E_INVAL;
    if (int rc = validate_rect(params.rect); rc < 0)
        return rc;
    // The first look at a pid makes an entry of 0. It stays if the creation is refused, and
    // process_exited clears it at the latest.
    int& window_count = m_window_counts[pid];
    // Ids only go up and are not reused; stopping at INT32_MAX keeps the increment below from
    // overflowing.
    if (window_count >= m_limits.max_windows_per_process
        || static_cast<int>(m_windows.size()) >= m_limits.max_windows
        || m_next_window_id == INT32_MAX)
        return -E_AGAIN;

    Window window;
    window.id = m_next_window_id;
    window.owner = pid;
    window.title.assign(params.title, static_cast<const char*>(nul));
    window.rect = Rect::from_gui(params.rect);
    window.color = params.color;
    // Made before the id, the count or m_windows change, so a failure leaves no window to undo.
    // The last argument is the store being replaced: 0 here, the old one in set_rect.
    int store
        = m_stores.make(pid, window.id, window.rect.width, window.rect.height, window.color, 0);
    if (store < 0)
        return store;
    window.store_id = store;
    ++m_next_window_id;
    ++window_count;
    int id = window.id;
    m_windows.emplace(id, std::move(window));
    m_stacking.put_on_top(id);
    tell(WindowChange::Kind::Created, m_windows.at(id));
    // A new window comes up on top and takes the keyboard.
    activate(id);
    damage(FrameStyle::painted_bounds(m_windows.at(id).rect));
    if (m_observer)
        m_observer->window_titled(pid, id, m_windows.at(id).title);
    return id;
}

void WindowServer::erase_window(int window_id, bool exited)
{
    auto it = m_windows.find(window_id);
    if (it == m_windows.end())
        return;
    Window& window = it->second;
    // Bounds and owner are copied out, since both are used after the record is gone.
    Rect bounds = FrameStyle::painted_bounds(window.rect);
    int owner = window.owner;
    // Told while the record and the active mark still stand, so the observer gets the window as it
    // was.
    tell(WindowChange::Kind::Destroyed, window);
    m_stores.free_window(window_id, !exited);
    m_queues.drop_window(owner, window_id);
    if (auto count = m_window_counts.find(owner); --count->second == 0)
        m_window_counts.erase(count);
    m_windows.erase(it);
    m_stacking.remove(window_id);
    m_pointer.forget(window_id);
    if (m_observer)
        m_observer->window_gone(owner, window_id);
    // Ids start at 1, so 0 stands for no window having the keyboard. The erased window has already
    // left the stack, so top() below is another one.
    if (m_stacking.active() == window_id) {
        m_stacking.set_active(0);
        // The keyboard goes to whatever is now on top.
        if (!exited && !m_stacking.is_empty())
            activate(m_stacking.top());
    }
    damage(bounds);
}

int WindowServer::destroy_window(int pid, int window_id)
{
    if (!owned_window(pid, window_id))
        return -E_BADWINDOW;
    erase_window(window_id, false);
    return 0;
}

void WindowServer::process_exited(int pid)
{
    // Collected first, because erase_window removes from m_windows, which would invalidate the
    // iterator of a loop running over it.
    std::vector<int> ids;
    for (auto& [id, window] : m_windows) {
        if (window.owner == pid)
            ids.push_back(id);
    }
    // Its stores die with its windows: no point telling the kernel to unmap them.
    for (int id : ids)
        erase_window(id, true);
    // The keyboard goes to whatever is now on top, not from one dying window to the next.
    if (!m_stacking.active() && !m_stacking.is_empty())
        activate(m_stacking.top());
    m_queues.drop_process(pid);
    m_window_counts.erase(pid);
}

// ---------------------------------------------------------------- backing stores

int WindowServer::get_backing_store(int pid, int window_id, BackingStoreGrant& out)
{
    Window* window = owned_window(pid, window_id);
    if (!window)
        return -E_BADWINDOW;
    return m_stores.hold(window->store_id, out);
}

int WindowServer::release_backing_store(int pid, int store_id)
{
    // Goes by store id, not window id: after a resize a program may still hold a store that is no
    // longer its window's current one.
    return m_stores.release(pid, store_id);
}

// ---------------------------------------------------------------- geometry and title

int WindowServer::set_title(int pid, int window_id, std::string_view title)
{
    Window* window = owned_window(pid, window_id);
    if (!window)
        return -E_BADWINDOW;
    // The limit applies to the length as passed, before the cut at the first NUL.
    if (title.size() > max_title_length)
        return -E_INVAL;
    std::string_view new_title = title.substr(0, title.find('\0'));
    // Compared before the old title is overwritten. Setting the same title again still repaints
    // the bar and calls window_titled, but sends no Retitled.
    bool changed = new_title != window->title;
    window->title.assign(new_title);
    damage(FrameStyle::title_bar_rect(window->rect));
    if (m_observer)
        m_observer->window_titled(pid, window_id, window->title);
    if (changed)
        tell(WindowChange::Kind::Retitled, *window);
    return 0;
}

int WindowServer::get_rect(int pid, int window_id, GUI_Rect& out) const
{
    const Window* window = owned_window(pid, window_id);
    if (!window)
        return -E_BADWINDOW;
    out = window->rect.to_gui();
    return 0;
}

int WindowServer::set_rect(int pid, int window_id, const GUI_Rect& rect)
{
    Window* window = owned_window(pid, window_id);
    if (!window)
        return -E_BADWINDOW;
    if (int rc = validate_rect(rect); rc < 0)
        return rc;
    Rect new_rect = Rect::from_gui(rect);
    Rect old_bounds = FrameStyle::painted_bounds(window->rect);
    if (new_rect.width != window->rect.width || new_rect.height != window->rect.height) {
        int old_store = window->store_id;
        // Made while the old store is still the current one, so on failure the window keeps both
        // its store and its rect.
        int store = m_stores.make(
            pid, window_id, new_rect.width, new_rect.height, window->color, old_store);
        if (store < 0)
            return store;
        window->store_id = store;
        m_stores.retire(old_store);
        window->rect = new_rect;
        m_queues.post_paint(pid, window_id, { 0, 0, new_rect.width, new_rect.height });
    }
    bool moved = !(window->rect == new_rect);
    window->rect = new_rect;
    damage(old_bounds.united(FrameStyle::painted_bounds(new_rect)));
    if (moved)
        tell(WindowChange::Kind::Moved, *window);
    return 0;
}

void WindowServer::move_window(Window& window, int x, int y)
{
    // Keep the title bar reachable: its top on screen, a part of it in view.
    constexpr int keep = 24;
    // A window 200 wide on a screen 1024 wide may go from x -176 to 1000, which leaves 24 columns
    // in view at either end. The max keeps the upper bound from falling below the lower one on a
    // narrow screen, which std::clamp does not allow.
    x = std::clamp(
        x, keep - window.rect.width, std::max(keep - window.rect.width, screen_width() - keep));
    y = std::clamp(y, FrameStyle::above - FrameStyle::outline,
        std::max(FrameStyle::above, screen_height() - 1));
    if (x == window.rect.x && y == window.rect.y)
        return;
    Rect old_bounds = FrameStyle::painted_bounds(window.rect);
    window.rect.x = x;
    window.rect.y = y;
    damage(old_bounds.united(FrameStyle::painted_bounds(window.rect)));
    tell(WindowChange::Kind::Moved, window);
}

// ---------------------------------------------------------------- painting

int WindowServer::invalidate(int pid, int window_id, const GUI_Rect* rect)
{
    Window* window = owned_window(pid, window_id);
    if (!window)
        return -E_BADWINDOW;
    Rect whole { 0, 0, window->rect.width, window->rect.height };
    Rect area = whole;
    if (rect) {
        // A zero width or height is no error: the area is empty and no paint is posted. Otherwise
        // it is clipped, so in a 100 by 50 window { 90, 40, 30, 30 } becomes { 90, 40, 10, 10 }.
        if (rect->width < 0 || rect->height < 0)
            return -E_INVAL;
        area = Rect::from_gui(*rect).intersected(whole);
    }
    if (!area.is_empty())
        m_queues.post_paint(pid, window_id, area);
    return 0;
}

int WindowServer::paint_finished(int pid, int window_id, const GUI_Rect& rect)
{
    Window* window = owned_window(pid, window_id);
    if (!window)
        return -E_BADWINDOW;
    if (rect.width < 0 || rect.height < 0)
        return -E_INVAL;
    Rect area = Rect::from_gui(rect).intersected({ 0, 0, window->rect.width, window->rect.height });
    // The area is relative to the window, damage is in screen coordinates: with the window at 200,
    // 100, { 90, 40, 10, 10 } damages { 290, 140, 10, 10 }. The observer is told even when the
    // area is empty.
    if (!area.is_empty())
        damage(area.translated(window->rect.x, window->rect.y));
    if (m_observer)
        m_observer->repaint_finished(pid, window_id);
    return 0;
}

int WindowServer::set_cursor_tracking(int pid, int window_id, bool enabled)
{
    if (!owned_window(pid, window_id))
        return -E_BADWINDOW;
    m_pointer.set_tracking(window_id, enabled);
    return 0;
}

// ---------------------------------------------------------------- observation

WindowInfo WindowServer::info(const Window& window) const
{
    return { window.id, window.owner, window.title, window.rect, window.id == m_stacking.active() };
}

void WindowServer::tell(WindowChange::Kind kind, const Window& window) const
{
    if (m_window_observer)
        m_window_observer({ kind, info(window) });
}

std::vector<WindowInfo> WindowServer::windows() const
{
    std::vector<WindowInfo> out;
    // Each id in the stack has its record, because create_window and erase_window change both;
    // at() would throw otherwise.
    for (int id : m_stacking.bottom_to_top())
        out.push_back(info(m_windows.at(id)));
    return out;
}

std::optional<Image> WindowServer::window_content(int window_id) const
{
    auto it = m_windows.find(window_id);
    if (it == m_windows.end())
        return std::nullopt;
    const BackingStore& memory = m_stores.memory(it->second.store_id);
    Image image(memory.width(), memory.height());
    // Setting the top byte makes the copy opaque, 0x00336699 becoming 0xFF336699, and leaves the
    // store as it is.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = memory.pixels()[i] | 0xFF000000;
    return image;
}

} // namespace spawn::ws
