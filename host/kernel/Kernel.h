#pragma once

// The host kernel: runs guest executables as traced Linux processes and
// serves every system call they make. One thread owns all of it; it sleeps in
// waitpid() for the next guest stop and is woken for anything else (timers,
// input, automation) by the doorbell.

#include "Console.h"
#include "Doorbell.h"
#include "Output.h"
#include "Process.h"
#include "RootFs.h"
#include "ScreenRegion.h"
#include "SyscallTrace.h"
#include "WindowServer.h"

#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    int trace_fd = -1; // -1: no trace
    std::vector<std::string> environment; // for the first program
    int max_processes = 64;
    bool pin_to_one_cpu = true;
    bool end_with_first = false; // end every guest when the first program ends
    // Test hook: make every call with this number fail with this system error
    // (-1: none; no guest call number can match it).
    int fail_call_number = -1;
    int fail_call_error = 0;

    // The screen and how it is shown.
    enum class Display { Automatic, Sdl, Headless, Vnc } display = Display::Automatic;
    int screen_width = 1024;
    int screen_height = 768;
    std::string automation_socket; // empty: no automation channel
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
        for (auto& [pid, process] : m_processes)
            callback(*process);
    }
    bool is_idle() const;

private:
    // Process lifecycle.
    int start_first_process(const std::string& path, const std::vector<std::string>& arguments);
    Process* process_by_linux_pid(pid_t);
    Process* process(GuestPid);
    GuestPid allocate_pid();
    void handle_wait_status(pid_t linux_pid, int status);
    void handle_syscall_stop(Process&);
    void handle_event_stop(Process&, int event);
    void handle_signal_stop(Process&, int signal);
    void handle_exit(Process&, int status);
    void adopt_new_child(pid_t linux_pid);
    void finish_fork_child(Process& child);
    void record_exec(Process&);
    void end_process(Process&, int signal, const std::string& why);
    void reap(Process&);
    void notify_parent_of_exit(Process& child);

    // The calls, grouped by what they serve (ProcessCalls.cpp, FileCalls.cpp,
    // MemoryCalls.cpp, TimeCalls.cpp). Each answers at once, blocks, or
    // re-issues work inside the guest and answers when that is done.
    void sys_exit(Process&);
    void sys_getpid(Process&);
    void sys_fork(Process&);
    void sys_execve(Process&);
    void sys_waitpid(Process&);
    void sys_get_arguments(Process&);
    void sys_get_environment(Process&);
    void sys_sigaction(Process&);
    void sys_signal_return(Process&);
    void sys_dbgputch(Process&);
    void sys_open(Process&);
    void sys_close(Process&);
    void sys_read(Process&);
    void sys_write(Process&);
    void sys_isatty(Process&);
    void sys_mmap(Process&);
    void sys_munmap(Process&);
    void sys_set_mmap_name(Process&);
    void sys_gettimeofday(Process&);
    void sys_select(Process&);

    // The window server's side of the calls (GuiCalls.cpp).
    void install_window_server_hooks();
    void sys_gui(Process&);
    void give_backing_store(Process&, int window_id, GuestAddress info_address);
    bool gui_events_pending(const Process&) const;
    int32_t read_gui_event(Process&, GuestAddress buffer, uint32_t count);
    void end_of_turn();

    // Maps a host descriptor into the guest (shared file mappings, backing
    // stores): the guest opens it through /proc, maps it and closes it again.
    void map_host_fd(Process&, int host_fd, uint32_t size, uint32_t prot, uint32_t flags,
        uint32_t offset, std::function<void(Process&, int32_t)> done);
    // The host area: reserved before the first call of every program is
    // served; then what a re-issued call reads is written into its input
    // part (the address is returned; 0 when it does not fit).
    void reserve_host_area(Process&);
    GuestAddress write_host_area(Process&, std::span<const std::byte> data);

    // Answering calls.
    void dispatch(Process&);
    void complete_call(Process&, int32_t result);
    void resume(Process&, int signal = 0);
    void reissue(Process&, const LinuxCall&, std::function<void(Process&, int32_t)> done);
    void block(Process&);

    // Waiting.
    void wake_blocked_waits();
    bool try_complete_select(Process&, bool timed_out);
    bool try_complete_waitpid(Process&);
    void interrupt_wait(Process&);
    void retry_output_waits(); // guests waiting for room in their output
    void arm_timer();
    void drain_mailbox();

    KernelConfig m_config;
    RootFs m_root;
    Output m_output;
    Console m_console;
    SyscallTrace m_trace;
    std::unique_ptr<Doorbell> m_doorbell;
    std::map<GuestPid, std::unique_ptr<Process>> m_processes;
    std::map<pid_t, GuestPid> m_linux_to_guest;
    std::vector<pid_t> m_unclaimed_children; // stopped before their fork event arrived
    GuestPid m_next_pid = 1;
    GuestPid m_first_pid = 0;
    int m_first_status = -1;
    pid_t m_host_pid = 0;
    timer_t m_timer {};
    bool m_has_timer = false;
    std::optional<std::chrono::system_clock::time_point> m_armed_deadline;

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
};

} // namespace spawn::kernel
