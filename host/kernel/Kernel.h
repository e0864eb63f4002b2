#pragma once

// The host kernel: runs guest executables as traced Linux processes and
// serves every system call they make. One thread owns all of it; it sleeps in
// waitpid() for the next guest stop and is woken for anything else (timers,
// input, automation) by the doorbell.

#include "common/ThreadOwner.h"
#include "kernel/Debugger.h"
#include "kernel/Observer.h"
#include "kernel/calls/CallTable.h"
#include "kernel/files/Console.h"
#include "kernel/files/Output.h"
#include "kernel/files/RootFs.h"
#include "kernel/process/Process.h"
#include "kernel/process/ProcessLife.h"
#include "kernel/process/Signals.h"
#include "kernel/process/Waits.h"
#include "kernel/trap/Doorbell.h"
#include "kernel/trap/Reissue.h"
#include "kernel/trap/Stops.h"
#include "kernel/trap/TrapMode.h"
#include "winserver/ScreenRegion.h"
#include "winserver/WindowServer.h"

#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <span>
#include <string>
#include <vector>

namespace spawn::display {
class Display;
}

namespace spawn::kernel {

struct KernelConfig {
    std::string root_path;
    int console_fd = 2;
    std::vector<std::string> environment; // for the first program
    int max_processes = 64;
    WritableLimits writable; // what guests may keep in the root's writable part
    bool pin_to_one_cpu = true;
    TrapMode trap = TrapMode::Ptrace; // how guests' calls reach the host (TrapMode.h)
    bool end_with_first = false; // end every guest when the first program ends
    // Test hook: make every call with this number fail with this system error
    // (-1: none; no guest call number can match it).
    int fail_call_number = -1;
    int fail_call_error = 0;
    std::string fail_open_path; // non-empty: opens of this guest path answer fail_open_error
    int fail_open_error = 0;

    // The screen's size (how it is shown is the host's choice, not the kernel's).
    int screen_width = 1024;
    int screen_height = 768;

    GdbSettings gdb; // the debugger stub (port -1: none)
};

// What the process observer is told of.
enum class ProcessChange { Started, Executed, Ended };

class Kernel {
public:
    explicit Kernel(KernelConfig config);
    ~Kernel();

    // Runs `path` (a guest path) as the first program with the given
    // arguments (argv[0] included) until no guest process is left. Returns
    // the first program's status (128 + signal when a signal ended it), or a
    // negative value when it could not start (the reason is on stderr).
    int run(const std::string& path, const std::vector<std::string>& arguments);

    // Any thread: run `work` on the kernel thread soon.
    void post(std::function<void()> work);

    spawn::ws::WindowServer& window_server() { return *m_window_server; }

    // Where the screen is shown; the kernel presents a frame after every
    // turn of its loop that changed the screen, with the rects that changed
    // (the whole screen first). Not owned.
    void set_display(spawn::display::Display* display);

    // Before run(): a debugger on a guest (Debugger.h), made with
    // debug_target(), what it may do to guests.
    DebugTarget& debug_target() { return m_debug_access; }
    void attach_debugger(std::unique_ptr<Debugger> debugger) { m_gdb = std::move(debugger); }

    // Before run(): one who watches calls, signals and processes
    // (Observer.h); told in the order they were added.
    void add_observer(std::unique_ptr<Observer> observer)
    {
        m_observers.push_back(std::move(observer));
    }
    // Where the host's own lines go without waiting on a reader (Output.h).
    Output& host_output() { return m_output; }

    // Told, on the kernel thread, of every process that starts (the first
    // program, a fork child), runs a new program, or ends (its wait_status
    // set); must not call back into the kernel.
    void set_process_observer(std::function<void(ProcessChange, const Process&)> observer)
    {
        m_process_observer = std::move(observer);
    }

    // On the kernel thread: `done` runs as soon as the system is idle (every
    // guest waits, no paint pending, no input queued), possibly at once.
    // Waiters whose `wanted` has turned false are dropped unrun.
    void when_idle(std::function<void()> done, std::function<bool()> wanted = {});
    // Ends every guest; run() then returns `status`.
    void quit(int status);

    // Observation, on the kernel thread.
    template<typename Callback> void for_each_process(Callback callback) const
    {
        m_kernel_thread.check("Kernel::for_each_process");
        for (auto& [pid, process] : m_processes)
            callback(*process);
    }
    bool is_idle() const;

private:
    // What a handler is given (CallContext.h): its caller and the few
    // services of the kernel it may use (KernelServices.h).
    class Services;
    // What a debugger may do to guests: the few kernel steps it needs.
    class DebugAccess final : public DebugTarget {
    public:
        explicit DebugAccess(Kernel& kernel)
            : m_kernel(kernel)
        {
        }
        GuestPid first_pid() const override { return m_kernel.m_first_pid; }
        Process* process(GuestPid pid) override
        {
            m_kernel.m_kernel_thread.check("DebugTarget::process");
            return m_kernel.process(pid);
        }
        std::vector<GuestPid> pids() const override
        {
            std::vector<GuestPid> all;
            for (auto& [pid, process] : m_kernel.m_processes)
                all.push_back(pid);
            return all;
        }
        std::vector<ws::WindowInfo> windows() override
        {
            return m_kernel.window_server().windows();
        }
        std::optional<ws::Image> capture_screen() override
        {
            return m_kernel.window_server().render_screen(false);
        }
        void resume(Process& p, int signal) override
        {
            m_kernel.m_kernel_thread.check("DebugTarget::resume");
            m_kernel.resume(p, signal);
        }
        void handle_signal_stop(Process& p, int signal) override
        {
            m_kernel.m_kernel_thread.check("DebugTarget::handle_signal_stop");
            m_kernel.handle_signal_stop(p, signal);
        }
        void raise_held_signals(Process& p) override
        {
            m_kernel.m_kernel_thread.check("DebugTarget::raise_held_signals");
            m_kernel.raise_held_signals(p);
        }
        void end_process(Process& p, int signal, const std::string& why) override
        {
            m_kernel.m_kernel_thread.check("DebugTarget::end_process");
            m_kernel.end_process(p, signal, why);
        }
        void post(std::function<void()> work) override { m_kernel.post(std::move(work)); }

    private:
        Kernel& m_kernel;
    };

    // The units (each in its own header) reach the kernel's state and one
    // another through it; these are the steps they, the call stub, the
    // forwarding loop, the handlers' context and a debugger take.
    friend class Stops;
    friend class Reissue;
    friend class ProcessLife;
    friend class Signals;
    friend class Waits;

    Process* process_by_linux_pid(pid_t);
    Process* process(GuestPid);

    // Process life (process/ProcessLife.h).
    bool below_process_limit() const { return m_life.below_process_limit(); }
    void hold_unclaimed_child(pid_t linux_pid) { m_life.hold_unclaimed_child(linux_pid); }
    void adopt_fork_child(Process& parent) { m_life.adopt_fork_child(parent); }
    void start_fork_child(Process& child) { m_life.start_fork_child(child); }
    void record_exec(Process& p) { m_life.record_exec(p); }
    void end_process(Process& p, int signal, const std::string& why)
    {
        m_life.end_process(p, signal, why);
    }
    void handle_exit(Process& p, int status) { m_life.handle_exit(p, status); }

    // Stops (trap/Stops.h).
    void handle_wait_status(pid_t linux_pid, int status)
    {
        m_kernel_thread.check("Kernel::handle_wait_status");
        m_stops.handle_wait_status(linux_pid, status);
    }
    void dispatch(Process& p) { m_stops.dispatch(p); }
    CallAnswer serve(Process& p) { return m_stops.serve(p); }
    void settle(Process& p, CallAnswer answer)
    {
        m_kernel_thread.check("Kernel::settle");
        m_stops.settle(p, std::move(answer));
    }
    void resume(Process& p, int signal = 0) { m_stops.resume(p, signal); }

    // Re-issue (trap/Reissue.h).
    void reissue(Process& p, const LinuxCall& call, ReissueDone done)
    {
        m_reissue.reissue(p, call, std::move(done));
    }
    void continue_reissue(Process& p, const Registers& stop)
    {
        m_reissue.continue_reissue(p, stop);
    }
    CallAnswer reserve_host_area(Process& p) { return m_reissue.reserve_host_area(p); }
    GuestAddress write_host_area(Process& p, std::span<const std::byte> data)
    {
        return m_reissue.write_host_area(p, data);
    }
    CallAnswer map_host_fd(Process& p, int host_fd, uint32_t size, uint32_t prot, uint32_t flags,
        uint32_t offset, GuestAddress address, ReissueDone done)
    {
        return m_reissue.map_host_fd(
            p, host_fd, size, prot, flags, offset, address, std::move(done));
    }

    // Signals (process/Signals.h).
    void handle_signal_stop(Process& p, int signal) { m_signals.handle_signal_stop(p, signal); }
    void raise_held_signals(Process& p) { m_signals.raise_held_signals(p); }
    void send_sigchld(Process& parent) { m_signals.send_sigchld(parent); }
    void send_signal(Process& target, int signal) { m_signals.send_signal(target, signal); }
    bool signal_pending_for_wait(Process& p) { return m_signals.pending_for_wait(p); }

    // Waits and timers (process/Waits.h).
    void wake_blocked_waits() { m_waits.wake_blocked_waits(); }
    void interrupt_wait(Process& p) { m_waits.interrupt_wait(p); }
    void arm_timer() { m_waits.arm_timer(); }
    std::function<void()> change_notice() { return m_waits.change_notice(); }

    // The call stub (CallStub.cpp, --trap=patch): the site of a trapped
    // call the stub answers is rewritten to call it, the stub placed first
    // if the program has none yet (true: the call was taken over, and is
    // answered once the stub is placed); a fork child's copy is given its
    // own pid (false: it could not be).
    bool patch_call_site(Process&);
    CallAnswer place_call_stub(Process&);
    void rewrite_call_site(Process&);
    bool give_call_stub_to_fork_child(Process& child);
    // A fault at the time entry's stores answers 14 (true: it did); a call
    // the vDSO makes into Linux is refused (true: it was).
    bool recover_call_stub_fault(Process&);
    bool refuse_vdso_call(Process&);
    // Forwarding (Forwarding.cpp, --trap=patch): calls posted on a guest's
    // call channel are served while it runs; the loop spins a bounded while
    // for them and for stops before it sleeps in waitpid.
    bool forwarding_enabled() const;
    // Then rewrites the site and serves the call, or does `then` (mapped or not).
    CallAnswer place_call_channel(Process&);
    CallAnswer place_call_channel(Process&, std::function<CallAnswer(Process&)> then);
    void run_forwarding_loop();
    void mark_host_asleep(bool asleep); // on every channel
    bool serve_posted_calls(); // true: it served at least one
    bool serve_forwarded_call(Process&); // false: nothing was posted after all
    enum class Work { None, Call, Stop };
    Work spin_for_work(); // what came while it spun (none: nothing, or no spinning)
    void handle_collected(pid_t linux_pid, int status);
    // Placement (Placement.cpp): the host on a processor of its own, guests
    // on the others but while their stops earn the host's.
    void place_on_processors();
    void place_guest(Process&, Placement::Where);
    void placement_after_stop(Process&, bool fell_back);
    void placement_after_forwarded_call(Process&);
    void
    watch_placement(); // at every turn of the loop: moves the guests that hold the host's processor

    void drain_mailbox();

    // The window server tells the kernel of events, screen changes and
    // freed stores.
    void install_window_server_hooks();
    void end_of_turn();

    // Tells every observer, `hook` called on each; one test when there is none.
    template<typename Hook> void observe(Hook hook)
    {
        if (!m_observers.empty()) [[unlikely]]
            for (auto& observer : m_observers)
                hook(*observer);
    }

    // Everything but post() runs on the kernel thread: the one that made
    // the kernel and runs its loop.
    ThreadOwner m_kernel_thread;
    KernelConfig m_config;
    RootFs m_root;
    Output m_output;
    Console m_console;
    std::unique_ptr<Doorbell> m_doorbell;
    std::map<GuestPid, std::unique_ptr<Process>> m_processes;
    std::map<pid_t, GuestPid> m_linux_to_guest;
    GuestPid m_first_pid = 0;
    int m_first_status = -1;
    pid_t m_host_pid = 0;

    // Host descriptors guests' open files may hold in all; the window
    // server's stores have their own share (see the constructor).
    int m_file_descriptor_budget = 0;

    std::unique_ptr<spawn::ws::WindowServer> m_window_server;
    spawn::display::Display* m_display = nullptr;
    bool m_screen_changed = false;
    spawn::ws::ScreenRegion m_screen_damage; // owed to the display beyond what was composed
    struct IdleWaiter {
        std::function<void()> done;
        std::function<bool()> wanted; // empty: always
    };
    std::vector<IdleWaiter> m_idle_waiters;
    std::optional<int> m_quit_status;
    std::function<void(ProcessChange, const Process&)> m_process_observer;

    mutable std::mutex m_mailbox_lock;
    std::deque<std::function<void()>> m_mailbox;

    Stops m_stops { *this };
    Reissue m_reissue { *this };
    ProcessLife m_life { *this };
    Signals m_signals { *this };
    Waits m_waits { *this };

    DebugAccess m_debug_access { *this }; // outlives the debugger, which uses it
    std::unique_ptr<Debugger> m_gdb; // null unless --gdb
    std::vector<std::unique_ptr<Observer>> m_observers; // the trace, the timeline

    // Placement: guests run on processors the host does not (unless their
    // stops earned its own); forwarding guests and the host spin a bounded
    // while before they sleep. On one processor nothing is placed and
    // neither spins.
    std::optional<cpu_set_t> m_guest_cpus;
    cpu_set_t m_host_cpu {};
    std::chrono::nanoseconds m_host_spin { 0 };
    uint32_t m_guest_spins = 1; // what a guest beside spins
    cpu_set_t m_computing_cpus {}; // those beside but one
    bool m_computing_confined = false; // computing guests are on m_computing_cpus
    std::chrono::steady_clock::time_point m_placement_next_look {};
    std::chrono::steady_clock::time_point m_placement_timer_until {};
    timer_t m_placement_timer {};
    bool m_has_placement_timer = false;
};

} // namespace spawn::kernel
