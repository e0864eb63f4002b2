#include "WindowServer.h"

#include "FrameStyle.h"
#include "abi/error_codes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace spawn::ws {

using namespace spawn::abi;

namespace {

GUI_Event make_event(uint32_t type, int window_id)
{
    GUI_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.window_id = window_id;
    return e;
}

} // namespace

WindowServer::WindowServer(int screen_width, int screen_height, WindowServerLimits limits)
    : m_limits(limits)
    , m_compositor(std::max(1, screen_width), std::max(1, screen_height))
{
    m_cursor = { m_compositor.width() / 2, m_compositor.height() / 2 };
    damage(m_compositor.bounds());
}

void WindowServer::set_font(std::optional<SystemFont> font)
{
    m_font = std::move(font);
    m_compositor.set_font(m_font ? &*m_font : nullptr);
    damage(m_compositor.bounds());
}

// ---------------------------------------------------------------- windows

WindowServer::Window* WindowServer::owned_window(int pid, int window_id)
{
    auto it = m_windows.find(window_id);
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
    const void* nul = std::memchr(params.title, 0, sizeof params.title);
    if (!nul)
        return -E_INVAL;
    if (int rc = validate_rect(params.rect); rc < 0)
        return rc;
    Client& client = m_clients[pid];
    if (client.window_count >= m_limits.max_windows_per_process
        || static_cast<int>(m_windows.size()) >= m_limits.max_windows
        || m_next_window_id == INT32_MAX)
        return -E_AGAIN;

    Window window;
    window.id = m_next_window_id;
    window.owner = pid;
    window.title.assign(params.title, static_cast<const char*>(nul));
    window.rect = Rect::from_gui(params.rect);
    window.color = params.color;
    if (int rc = make_store(window, window.rect.width, window.rect.height, nullptr); rc < 0)
        return rc;
    ++m_next_window_id;
    ++client.window_count;
    int id = window.id;
    m_windows.emplace(id, std::move(window));
    m_stacking.push_back(id);
    tell(WindowChange::Kind::Created, m_windows.at(id));
    // A new window comes up on top and takes the keyboard.
    activate(id);
    damage(FrameStyle::painted_bounds(m_windows.at(id).rect));
    if (m_observer)
        m_observer->window_titled(pid, id, m_windows.at(id).title);
    return id;
}

int WindowServer::make_store(Window& window, int width, int height, const BackingStore* copy_from)
{
    std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    Client& client = m_clients[window.owner];
    if (client.store_count >= m_limits.max_stores_per_process
        || m_store_count >= m_limits.max_stores)
        return -E_AGAIN;
    if (client.store_bytes + bytes > m_limits.max_store_bytes_per_process
        || m_store_bytes + bytes > m_limits.max_store_bytes || m_next_store_id == INT32_MAX)
        return -E_NOMEM;
    auto memory = BackingStore::create(width, height, window.color);
    if (!memory)
        return -E_NOMEM;
    if (copy_from) {
        int w = std::min(width, copy_from->width());
        int h = std::min(height, copy_from->height());
        for (int y = 0; y < h; ++y)
            std::memcpy(memory->row(y), copy_from->row(y), static_cast<std::size_t>(w) * 4);
    }
    Store store;
    store.id = m_next_store_id++;
    store.owner = window.owner;
    store.window_id = window.id;
    store.memory = std::move(memory);
    client.store_bytes += bytes;
    ++client.store_count;
    m_store_bytes += bytes;
    ++m_store_count;
    window.store_id = store.id;
    m_stores.emplace(store.id, std::move(store));
    return 0;
}

void WindowServer::retire_store(int store_id)
{
    auto it = m_stores.find(store_id);
    if (it == m_stores.end())
        return;
    it->second.current = false;
    free_store_if_unused(store_id);
}

void WindowServer::free_store_if_unused(int store_id)
{
    auto it = m_stores.find(store_id);
    if (it == m_stores.end() || it->second.current || it->second.holds > 0)
        return;
    free_store(it);
}

std::map<int, WindowServer::Store>::iterator WindowServer::free_store(
    std::map<int, Store>::iterator it)
{
    int owner = it->second.owner;
    int store_id = it->second.id;
    std::size_t bytes = it->second.memory->size_bytes();
    m_store_bytes -= bytes;
    --m_store_count;
    Client& client = m_clients[owner];
    client.store_bytes -= bytes;
    --client.store_count;
    auto next = m_stores.erase(it);
    if (m_hooks.store_freed)
        m_hooks.store_freed(owner, store_id);
    return next;
}

void WindowServer::erase_window(int window_id, bool pass_keyboard)
{
    auto it = m_windows.find(window_id);
    if (it == m_windows.end())
        return;
    Window& window = it->second;
    Rect bounds = FrameStyle::painted_bounds(window.rect);
    int owner = window.owner;
    tell(WindowChange::Kind::Destroyed, window);
    // Its stores go with it, held or not: a process cannot keep what it
    // no longer has a window for (each is a host descriptor).
    for (auto store = m_stores.begin(); store != m_stores.end();)
        store = store->second.window_id == window_id ? free_store(store) : std::next(store);
    // Its records stop, including those still waiting to be read.
    auto& q = m_clients[owner].queue;
    std::erase_if(q, [&](const GUI_Event& e) { return e.window_id == window_id; });
    --m_clients[owner].window_count;
    m_windows.erase(it);
    std::erase(m_stacking, window_id);
    m_pointer.forget(window_id);
    if (m_observer)
        m_observer->window_gone(owner, window_id);
    if (m_active == window_id) {
        m_active = 0;
        // The keyboard goes to whatever is now on top.
        if (pass_keyboard && !m_stacking.empty())
            activate(m_stacking.back());
    }
    damage(bounds);
}

int WindowServer::destroy_window(int pid, int window_id)
{
    if (!owned_window(pid, window_id))
        return -E_BADWINDOW;
    erase_window(window_id, true);
    return 0;
}

void WindowServer::process_exited(int pid)
{
    std::vector<int> ids;
    for (auto& [id, window] : m_windows) {
        if (window.owner == pid)
            ids.push_back(id);
    }
    // Its stores die with its windows: no point telling the kernel to unmap them.
    auto hook = std::move(m_hooks.store_freed);
    for (int id : ids)
        erase_window(id, false);
    // The keyboard goes to whatever is now on top, not from one dying window to the next.
    if (!m_active && !m_stacking.empty())
        activate(m_stacking.back());
    m_hooks.store_freed = std::move(hook);
    m_clients.erase(pid);
}

// ---------------------------------------------------------------- backing stores

int WindowServer::get_backing_store(int pid, int window_id, BackingStoreGrant& out)
{
    Window* window = owned_window(pid, window_id);
    if (!window)
        return -E_BADWINDOW;
    Store& store = m_stores.at(window->store_id);
    if (store.holds >= m_limits.max_holds_per_store)
        return -E_AGAIN;
    ++store.holds;
    out.store_id = store.id;
    out.width = store.memory->width();
    out.height = store.memory->height();
    out.pitch = store.memory->pitch();
    out.fd = store.memory->fd();
    out.size_bytes = store.memory->size_bytes();
    return 0;
}

int WindowServer::release_backing_store(int pid, int store_id)
{
    auto it = m_stores.find(store_id);
    if (it == m_stores.end() || it->second.owner != pid || it->second.holds == 0)
        return -E_BADBACKINGSTORE;
    --it->second.holds;
    free_store_if_unused(store_id);
    return 0;
}

// ---------------------------------------------------------------- geometry and title

int WindowServer::set_title(int pid, int window_id, std::string_view title)
{
    Window* window = owned_window(pid, window_id);
    if (!window)
        return -E_BADWINDOW;
    if (title.size() > kMaxTitleLength)
        return -E_INVAL;
    std::string_view new_title = title.substr(0, title.find('\0'));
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
        if (int rc = make_store(
                *window, new_rect.width, new_rect.height, m_stores.at(old_store).memory.get());
            rc < 0)
            return rc;
        retire_store(old_store);
        window->rect = new_rect;
        queue_paint(*window, { 0, 0, new_rect.width, new_rect.height });
    }
    bool moved = !(window->rect == new_rect);
    window->rect = new_rect;
    damage(old_bounds.united(FrameStyle::painted_bounds(new_rect)));
    if (moved)
        tell(WindowChange::Kind::Moved, *window);
    return 0;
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
        if (rect->width < 0 || rect->height < 0)
            return -E_INVAL;
        area = Rect::from_gui(*rect).intersected(whole);
    }
    if (!area.is_empty())
        queue_paint(*window, area);
    return 0;
}

void WindowServer::queue_paint(Window& window, const Rect& rect)
{
    auto& q = m_clients[window.owner].queue;
    GUI_Event* last_paint = nullptr;
    int pending_paints = 0; // the window's, before the one looked at
    for (GUI_Event& e : q) {
        if (e.type != GUI_Event::Paint || e.window_id != window.id)
            continue;
        Rect pending = Rect::from_gui(e.paint_rect);
        if (pending.intersects(rect)) {
            e.paint_rect = pending.united(rect).to_gui();
            if (m_observer)
                m_observer->repaint_queued(window.owner, window.id, pending_paints);
            return;
        }
        last_paint = &e;
        ++pending_paints;
    }
    // A flooded queue still gets its repaint, folded into the last pending one.
    if (q.size() >= m_limits.max_queued_input && last_paint) {
        last_paint->paint_rect = Rect::from_gui(last_paint->paint_rect).united(rect).to_gui();
        if (m_observer)
            m_observer->repaint_queued(window.owner, window.id, pending_paints - 1);
        return;
    }
    GUI_Event e = make_event(GUI_Event::Paint, window.id);
    e.paint_rect = rect.to_gui();
    if (queue(window.owner, e, false) && m_observer)
        m_observer->repaint_queued(window.owner, window.id, -1);
}

int WindowServer::paint_finished(int pid, int window_id, const GUI_Rect& rect)
{
    Window* window = owned_window(pid, window_id);
    if (!window)
        return -E_BADWINDOW;
    if (rect.width < 0 || rect.height < 0)
        return -E_INVAL;
    Rect area = Rect::from_gui(rect).intersected({ 0, 0, window->rect.width, window->rect.height });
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

// ---------------------------------------------------------------- event queues

bool WindowServer::queue(int pid, const GUI_Event& event, bool input)
{
    Client& client = m_clients[pid];
    // Input beyond the bound is dropped; other records get twice the room.
    std::size_t bound = m_limits.max_queued_input * (input ? 1 : 2);
    if (client.queue.size() >= bound) {
        ++client.dropped_input;
        return false;
    }
    bool was_empty = client.queue.empty();
    client.queue.push_back(event);
    if (input && m_observer)
        m_observer->input_queued(pid, event);
    if (was_empty && m_hooks.events_available)
        m_hooks.events_available(pid);
    return true;
}

bool WindowServer::has_events(int pid) const
{
    auto it = m_clients.find(pid);
    return it != m_clients.end() && !it->second.queue.empty();
}

std::optional<GUI_Event> WindowServer::pop_event(int pid)
{
    auto it = m_clients.find(pid);
    if (it == m_clients.end() || it->second.queue.empty())
        return std::nullopt;
    GUI_Event e = it->second.queue.front();
    it->second.queue.pop_front();
    if (e.type == GUI_Event::Paint && m_observer)
        m_observer->repaint_read(pid, e.window_id);
    return e;
}

bool WindowServer::paint_pending() const
{
    for (auto& [pid, client] : m_clients) {
        for (const GUI_Event& e : client.queue) {
            if (e.type == GUI_Event::Paint)
                return true;
        }
    }
    return false;
}

std::size_t WindowServer::dropped_input(int pid) const
{
    auto it = m_clients.find(pid);
    return it == m_clients.end() ? 0 : it->second.dropped_input;
}

// ---------------------------------------------------------------- activation and stacking

void WindowServer::activate(int window_id)
{
    if (m_active == window_id)
        return;
    int previous = m_active;
    m_active = window_id;
    if (auto it = m_windows.find(previous); it != m_windows.end()) {
        queue(it->second.owner, make_event(GUI_Event::WindowDeactivated, previous), false);
        damage(FrameStyle::outer_rect(it->second.rect));
    }
    if (auto it = m_windows.find(window_id); it != m_windows.end()) {
        queue(it->second.owner, make_event(GUI_Event::WindowActivated, window_id), false);
        damage(FrameStyle::outer_rect(it->second.rect));
        tell(WindowChange::Kind::Activated, it->second);
    }
}

void WindowServer::raise(int window_id)
{
    if (!m_stacking.empty() && m_stacking.back() == window_id)
        return;
    std::erase(m_stacking, window_id);
    m_stacking.push_back(window_id);
    damage(FrameStyle::painted_bounds(m_windows.at(window_id).rect));
}

PointerHit WindowServer::hit_test(Point p) const
{
    std::vector<PlacedWindow> placed;
    placed.reserve(m_stacking.size());
    for (int id : m_stacking)
        placed.push_back({ id, m_windows.at(id).rect });
    return ws::hit_test(placed, p);
}

// ---------------------------------------------------------------- input

void WindowServer::send_mouse(uint32_t type, int window_id, int button)
{
    auto it = m_windows.find(window_id);
    if (it == m_windows.end())
        return;
    GUI_Event e = make_event(type, window_id);
    e.mouse.position = { m_cursor.x - it->second.rect.x, m_cursor.y - it->second.rect.y };
    e.mouse.button = static_cast<uint8_t>(button);
    e.mouse.buttons = m_pointer.buttons();
    queue(it->second.owner, e, true);
}

void WindowServer::move_window(Window& window, int x, int y)
{
    // Keep the title bar reachable: its top on screen, a part of it in view.
    constexpr int keep = 24;
    x = std::clamp(
        x, keep - window.rect.width, std::max(keep - window.rect.width, screen_width() - keep));
    y = std::clamp(y, FrameStyle::kAbove - FrameStyle::kOutline,
        std::max(FrameStyle::kAbove, screen_height() - 1));
    if (x == window.rect.x && y == window.rect.y)
        return;
    Rect old_bounds = FrameStyle::painted_bounds(window.rect);
    window.rect.x = x;
    window.rect.y = y;
    damage(old_bounds.united(FrameStyle::painted_bounds(window.rect)));
    tell(WindowChange::Kind::Moved, window);
}

void WindowServer::tell(WindowChange::Kind kind, const Window& window) const
{
    if (m_window_observer)
        m_window_observer({ kind,
            { window.id, window.owner, window.title, window.rect, window.id == m_active } });
}

void WindowServer::follow(const PointerRoute& route, uint32_t mouse_type, int button)
{
    if (route.raise) {
        activate(route.raise);
        raise(route.raise);
    }
    if (route.move_window)
        move_window(m_windows.at(route.move_window), route.move_to.x, route.move_to.y);
    if (route.mouse_to)
        send_mouse(mouse_type, route.mouse_to, button);
    if (auto it = m_windows.find(route.close_request); it != m_windows.end())
        queue(it->second.owner, make_event(GUI_Event::WindowCloseRequest, it->first), false);
}

void WindowServer::mouse_move(int x, int y)
{
    Point p { std::clamp(x, 0, screen_width() - 1), std::clamp(y, 0, screen_height() - 1) };
    if (p == m_cursor)
        return;
    Rect old_pointer = Compositor::pointer_rect(m_cursor);
    m_cursor = p;
    damage(old_pointer.united(Compositor::pointer_rect(m_cursor)));
    PointerHit hit = m_pointer.mode() == PointerRouter::Mode::Hover ? hit_test(p) : PointerHit {};
    follow(m_pointer.move(p, hit), GUI_Event::MouseMove, 0);
}

void WindowServer::mouse_button(int button, bool pressed)
{
    PointerHit hit = hit_test(m_cursor);
    if (pressed)
        follow(m_pointer.press(button, m_cursor, hit), GUI_Event::MouseDown, button);
    else
        follow(m_pointer.release(button, hit), GUI_Event::MouseUp, button);
}

void WindowServer::key(uint8_t character, uint8_t keycode, uint8_t modifiers, bool pressed)
{
    auto it = m_windows.find(m_active);
    if (it == m_windows.end())
        return;
    GUI_Event e = make_event(pressed ? GUI_Event::KeyDown : GUI_Event::KeyUp, m_active);
    e.key.character = character;
    e.key.key = keycode;
    e.key.modifiers = modifiers;
    queue(it->second.owner, e, true);
}

void WindowServer::handle_input(const InputEvent& event)
{
    if (m_input_observer)
        m_input_observer(event);
    switch (event.kind) {
    case InputEvent::Kind::PointerMove:
        mouse_move(event.x, event.y);
        break;
    case InputEvent::Kind::PointerButton:
        mouse_button(event.button, event.pressed);
        break;
    case InputEvent::Kind::Key:
        key(event.character, event.keycode, event.modifiers, event.pressed);
        break;
    case InputEvent::Kind::Quit:
        break;
    }
}

// ---------------------------------------------------------------- the screen

std::vector<SceneWindow> WindowServer::scene() const
{
    std::vector<SceneWindow> out;
    out.reserve(m_stacking.size());
    for (int id : m_stacking) {
        const Window& w = m_windows.at(id);
        const BackingStore& memory = *m_stores.at(w.store_id).memory;
        out.push_back(
            { w.rect, memory.pixels(), memory.width(), memory.height(), w.title, id == m_active });
    }
    return out;
}

void WindowServer::damage(const Rect& screen_rect)
{
    Rect r = screen_rect.intersected(m_compositor.bounds());
    if (r.is_empty())
        return;
    m_damage.add(r);
    if (m_hooks.screen_changed)
        m_hooks.screen_changed();
}

bool WindowServer::compose_damage() const
{
    if (m_damage.is_empty())
        return false;
    if (m_observer)
        m_observer->composition_started(m_damage.size());
    auto windows = scene();
    for (const Rect& r : m_damage) {
        m_compositor.compose(r, windows, m_cursor);
        m_composed.add(r);
    }
    if (m_flash.on())
        flash_composed();
    m_damage.clear();
    if (m_observer)
        m_observer->composition_finished();
    return true;
}

void WindowServer::flash_composed() const
{
    auto now = PaintFlash::Clock::now();
    std::vector<Rect> dropped;
    for (const Rect& r : m_damage)
        if (Rect early = m_flash.add(r, now); !early.is_empty())
            dropped.push_back(early);
    // An outline that had to make room goes at once: its rect is composed
    // clean, then every live outline is drawn again over whatever it covered.
    if (!dropped.empty()) {
        auto windows = scene();
        for (const Rect& r : dropped) {
            m_compositor.compose(r, windows, m_cursor);
            m_composed.add(r);
        }
    }
    m_flash.draw(m_compositor.framebuffer_to_draw_over());
}

void WindowServer::erase_outlines(const std::vector<Rect>& rects)
{
    if (rects.empty())
        return;
    // Pending damage first, so what is recomposed here matches the scene.
    compose_damage();
    auto windows = scene();
    for (const Rect& r : rects) {
        m_compositor.compose(r, windows, m_cursor);
        m_composed.add(r);
    }
    m_flash.draw(m_compositor.framebuffer_to_draw_over());
    if (m_hooks.screen_changed)
        m_hooks.screen_changed();
}

void WindowServer::set_paint_flash(bool on, std::chrono::milliseconds length)
{
    bool was_on = m_flash.on();
    m_flash.set(on, length);
    if (was_on && !on)
        erase_outlines(m_flash.take_all());
}

void WindowServer::expire_paint_flash(PaintFlash::Clock::time_point now)
{
    erase_outlines(m_flash.take_expired(now));
}

bool WindowServer::compose()
{
    return compose_damage();
}

ScreenRegion WindowServer::take_composed()
{
    return std::exchange(m_composed, {});
}

const Image& WindowServer::screen() const
{
    compose_damage();
    return m_compositor.framebuffer();
}

Image WindowServer::render_screen(bool with_pointer) const
{
    if (with_pointer)
        return screen();
    Image image(screen_width(), screen_height());
    auto windows = scene();
    m_compositor.compose_into(image, m_compositor.bounds(), windows, std::nullopt);
    if (m_flash.on())
        m_flash.draw(image);
    return image;
}

std::optional<Image> WindowServer::window_content(int window_id) const
{
    auto it = m_windows.find(window_id);
    if (it == m_windows.end())
        return std::nullopt;
    const BackingStore& memory = *m_stores.at(it->second.store_id).memory;
    Image image(memory.width(), memory.height());
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = memory.pixels()[i] | 0xFF000000;
    return image;
}

std::vector<WindowInfo> WindowServer::windows() const
{
    std::vector<WindowInfo> out;
    for (int id : m_stacking) {
        const Window& w = m_windows.at(id);
        out.push_back({ w.id, w.owner, w.title, w.rect, id == m_active });
    }
    return out;
}

} // namespace spawn::ws
