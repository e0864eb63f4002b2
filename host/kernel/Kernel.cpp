// The kernel's loop: it sleeps in waitpid() for the next guest stop (or the
// doorbell), serves it, and ends each turn by showing what changed. The
// rest lives by concern in units of their own (trap/Stops.h,
// trap/Reissue.h, process/ProcessLife.h, process/Signals.h,
// process/Waits.h) and the calls/ handlers.

#include "Kernel.h"

#include "display/Display.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

// Descriptors the host keeps for itself (its standard ones, the root, the
// console, the display, the automation socket and its clients, the files
// it opens for a moment), out of the guests' reach.
constexpr int host_reserved_descriptors = 128;
// The window server's stores get at most this share of the rest.
constexpr int store_descriptor_share = 4; // one in four

// Takes every descriptor Linux allows the host; returns how many that is.
int raise_descriptor_limit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return int(std::min<rlim_t>(limit.rlim_cur, 1 << 24));
}

} // namespace

Kernel::Kernel(KernelConfig config)
    : m_config(std::move(config))
    , m_root(m_config.root_path)
    , m_output([this] { post([this] { m_waits.retry_output_waits(); }); })
    , m_console(m_config.console_fd, m_output)
{
    m_kernel_thread.claim();
    m_host_pid = getpid();
    m_root.budget_writes(m_config.writable);
    m_doorbell = std::make_unique<Doorbell>();
    // Every guest file and every backing store is a host descriptor: share
    // out what Linux allows so that neither starves the other nor the host.
    int for_guests = std::max(0, raise_descriptor_limit() - host_reserved_descriptors);
    spawn::ws::WindowServerLimits limits;
    limits.max_stores = std::min(limits.max_stores, for_guests / store_descriptor_share);
    m_file_descriptor_budget = for_guests - limits.max_stores;
    m_window_server = std::make_unique<spawn::ws::WindowServer>(
        m_config.screen_width, m_config.screen_height, limits);
    auto font
        = spawn::ws::SystemFont::load_file(m_config.root_path + spawn::ws::system_font_guest_path);
    m_window_server->set_font(font ? std::optional(std::move(*font)) : std::nullopt);
    install_window_server_hooks();
    m_waits.start_timer();
    signal(SIGPIPE, SIG_IGN);
}

Kernel::~Kernel()
{
    for (auto& [pid, process] : m_processes)
        if (process->is_alive())
            kill(process->linux_pid, SIGKILL);
    // Before the mailbox goes: the last close of a pipe end posts to it.
    m_processes.clear();
    if (m_has_placement_timer)
        timer_delete(m_placement_timer);
    // What watched the window server may be an observer: it goes first.
    m_window_server->set_observer(nullptr);
    for (auto& observer : m_observers)
        observer->finish();
    // What the guests printed still reaches a reader who takes it; one who
    // never reads holds up the end only briefly.
    m_console.close();
    m_output.finish(std::chrono::seconds(2));
}

void Kernel::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mailbox_lock);
        m_mailbox.push_back(std::move(work));
    }
    m_doorbell->ring();
}

void Kernel::drain_mailbox()
{
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mailbox_lock);
            if (m_mailbox.empty())
                return;
            work = std::move(m_mailbox.front());
            m_mailbox.pop_front();
        }
        work();
    }
}

Process* Kernel::process_by_linux_pid(pid_t linux_pid)
{
    auto it = m_linux_to_guest.find(linux_pid);
    if (it == m_linux_to_guest.end())
        return nullptr;
    return process(it->second);
}

Process* Kernel::process(GuestPid pid)
{
    auto it = m_processes.find(pid);
    return it == m_processes.end() ? nullptr : it->second.get();
}

bool Kernel::is_idle() const
{
    m_kernel_thread.check("Kernel::is_idle");
    for (auto& [pid, process] : m_processes) {
        bool waits = process->is_waiting() && !process->waits_in<OutputWait>();
        if (!waits && process->is_alive())
            return false;
    }
    std::lock_guard lock(m_mailbox_lock);
    return m_mailbox.empty() && !m_window_server->paint_pending();
}

int Kernel::run(const std::string& path, const std::vector<std::string>& arguments)
{
    if (!m_root.is_valid()) {
        fprintf(
            stderr, "spawnhost: the root folder %s does not exist\n", m_root.host_path().c_str());
        return -1;
    }
    // Files of an earlier run count: say so rather than leave guests to wonder.
    if (const WritableBudget* budget = m_root.budget();
        budget->bytes_used() >= budget->limits().bytes
        || budget->files_used() >= budget->limits().files)
        fprintf(stderr,
            "spawnhost: the root's writable part already holds %llu bytes in %llu files, at or "
            "past its budget of %llu bytes and %llu files (--write-budget)\n",
            (unsigned long long)budget->bytes_used(), (unsigned long long)budget->files_used(),
            (unsigned long long)budget->limits().bytes, (unsigned long long)budget->limits().files);
    m_kernel_thread.claim(); // its loop's thread
    place_on_processors();
    if (m_life.start_first_process(path, arguments) < 0)
        return -1;

    if (forwarding_enabled())
        run_forwarding_loop();
    while (!m_processes.empty()) {
        end_of_turn();
        watch_placement();
        int status = 0;
        pid_t linux_pid = waitpid(-1, &status, __WALL | WUNTRACED);
        if (linux_pid < 0) {
            if (errno == EINTR)
                continue;
            perror("spawnhost: waitpid");
            break;
        }
        handle_collected(linux_pid, status);
    }
    if (m_quit_status)
        return *m_quit_status;
    return m_first_status;
}

void Kernel::set_display(spawn::display::Display* display)
{
    m_display = display;
    // A display starts from nothing: its first frame is all damage.
    m_screen_damage.add(
        { 0, 0, m_window_server->screen_width(), m_window_server->screen_height() });
    m_screen_changed = true;
}

void Kernel::end_of_turn()
{
    // The turn's one composition: everything the calls and input of this
    // turn changed on the screen is drawn together, then shown with the
    // rects that changed since the last frame shown. A display nobody
    // watches gets no frame: the damage waits for whoever reads the screen
    // first (which composes it then), so the picture is the same.
    if (m_screen_changed && m_display && m_display->watched()) {
        m_window_server->compose();
        for (const spawn::ws::Rect& r : m_window_server->take_composed())
            m_screen_damage.add(r);
        observe([](Observer& observer) { observer.presentation_started(); });
        m_display->present(
            m_window_server->screen(), { m_screen_damage.begin(), m_screen_damage.size() });
        observe(
            [this](Observer& observer) { observer.presentation_finished(m_screen_damage.size()); });
        m_screen_damage.clear();
        m_screen_changed = false;
    }
    if (!m_idle_waiters.empty() && is_idle()) {
        auto waiters = std::move(m_idle_waiters);
        m_idle_waiters.clear();
        for (auto& waiter : waiters)
            waiter.done();
    }
}

void Kernel::when_idle(std::function<void()> done, std::function<bool()> wanted)
{
    // A client that gave up (a wait that timed out while guests were busy)
    // leaves its waiter behind: without this, repeated short waits grow the
    // list without bound.
    m_kernel_thread.check("Kernel::when_idle");
    std::erase_if(m_idle_waiters, [](const IdleWaiter& w) { return w.wanted && !w.wanted(); });
    m_idle_waiters.push_back({ std::move(done), std::move(wanted) });
    end_of_turn();
}

void Kernel::quit(int status)
{
    m_kernel_thread.check("Kernel::quit");
    m_quit_status = status;
    for (auto& [pid, process] : m_processes)
        if (process->is_alive())
            kill(process->linux_pid, SIGKILL);
}

void Kernel::install_window_server_hooks()
{
    spawn::ws::WindowServerHooks hooks;
    hooks.events_available = [this](int pid) {
        if (Process* p = process(pid))
            m_waits.wake_select(*p);
    };
    hooks.screen_changed = [this] { m_screen_changed = true; };
    hooks.store_freed = [this](int pid, int store_id) {
        if (Process* p = process(pid); p && p->store_mappings.contains(store_id))
            p->stale_stores.push_back(store_id);
    };
    m_window_server->set_hooks(std::move(hooks));
}

} // namespace spawn::kernel
