#include "Kernel.h"

#include "../../libc/syscall_table.h"
#include "Display.h"
#include "ElfCheck.h"
#include "HostArea.h"
#include "SystemErrors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/close_range.h>
#include <sched.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

pid_t s_doorbell_pid = -1;

void ring_doorbell_from_signal(int)
{
    kill(s_doorbell_pid, SIGSTOP);
}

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

constexpr long trace_options
    = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;

// A guest's whole address space: the 512 MiB memory budget (loaded segments
// and mappings), its stack, the host area and the vDSO.
constexpr rlim_t guest_stack_limit = 8 * 1024 * 1024;
constexpr rlim_t guest_address_space_limit = (512 + 32) * 1024 * 1024;

void lower_limit(int resource, rlim_t value)
{
    rlimit limit {};
    getrlimit(resource, &limit);
    limit.rlim_max = std::min(limit.rlim_max, value);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(resource, &limit);
}

// Linux i386 numbers of the calls the host has guests issue themselves.
constexpr uint32_t linux_i386_sigreturn = 119;
constexpr uint32_t linux_i386_rt_sigreturn = 173;

bool is_fault_signal(int signal)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
    case SIGABRT:
        return true;
    default:
        return false;
    }
}

// The entry of a re-issued call is the trap the host checked, right after
// it, with the registers the host loaded.
bool is_reissued_trap(const Registers& entry, const Registers& loaded)
{
    auto low = [](uint64_t value) { return uint32_t(value); };
    return entry.in_compat_mode() && low(entry.raw.rip) == low(loaded.raw.rip) + 2
        && low(entry.raw.orig_rax) == low(loaded.raw.rax)
        && low(entry.raw.rbx) == low(loaded.raw.rbx) && low(entry.raw.rcx) == low(loaded.raw.rcx)
        && low(entry.raw.rdx) == low(loaded.raw.rdx) && low(entry.raw.rsi) == low(loaded.raw.rsi)
        && low(entry.raw.rdi) == low(loaded.raw.rdi) && low(entry.raw.rbp) == low(loaded.raw.rbp)
        && low(entry.raw.rsp) == low(loaded.raw.rsp);
}

std::string hex32(uint32_t value)
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "0x%08x", value);
    return buffer;
}

// The [vdso] mapping of a process: the only place a signal return may come from.
std::pair<uint32_t, uint32_t> find_vdso(pid_t linux_pid)
{
    std::ifstream maps("/proc/" + std::to_string(linux_pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("[vdso]") == std::string::npos)
            continue;
        unsigned long start = 0, end = 0;
        if (sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2)
            return { uint32_t(start), uint32_t(end) };
    }
    return { 0, 0 };
}

} // namespace

const char* Process::state_name() const
{
    switch (state) {
    case State::Starting:
        return "starting";
    case State::Running:
        return "running";
    case State::Reissuing:
        return "running";
    case State::Blocked:
        return select_wait ? "waiting (select)"
            : output_wait  ? "waiting (output)"
                           : "waiting (waitpid)";
    case State::Zombie:
        return "zombie";
    }
    return "?";
}

Kernel::Kernel(KernelConfig config)
    : m_config(std::move(config))
    , m_root(m_config.root_path)
    , m_output([this] { post([this] { retry_output_waits(); }); })
    , m_console(m_config.console_fd, m_output)
    , m_trace(m_config.trace_fd, &m_output)
{
    m_host_pid = getpid();
    m_doorbell = std::make_unique<Doorbell>();
    // Every guest file and every backing store is a host descriptor: share
    // out what Linux allows so that neither starves the other nor the host.
    int for_guests = std::max(0, raise_descriptor_limit() - host_reserved_descriptors);
    spawn::ws::WindowServerLimits limits;
    limits.max_stores = std::min(limits.max_stores, for_guests / store_descriptor_share);
    m_file_descriptor_budget = for_guests - limits.max_stores;
    m_window_server = std::make_unique<spawn::ws::WindowServer>(
        m_config.screen_width, m_config.screen_height, limits);
    std::string font_error;
    m_window_server->set_font(spawn::ws::SystemFont::load_file(
        m_config.root_path + spawn::ws::kSystemFontGuestPath, &font_error));
    install_window_server_hooks();
    s_doorbell_pid = m_doorbell->pid();

    // select deadlines: a timer at the absolute time of day rings the doorbell.
    struct sigaction action { };
    action.sa_handler = ring_doorbell_from_signal;
    action.sa_flags = SA_RESTART; // the doorbell wakes the loop; nothing else may see EINTR
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    m_has_timer = timer_create(CLOCK_REALTIME, &event, &m_timer) == 0;
    signal(SIGPIPE, SIG_IGN);
}

Kernel::~Kernel()
{
    for (auto& [pid, process] : m_processes)
        if (process->state != Process::State::Zombie)
            kill(process->linux_pid, SIGKILL);
    if (m_has_timer)
        timer_delete(m_timer);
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

bool Kernel::is_idle() const
{
    for (auto& [pid, process] : m_processes) {
        bool waits = process->state == Process::State::Blocked && !process->output_wait;
        if (!waits && process->state != Process::State::Zombie)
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
    if (m_config.pin_to_one_cpu) {
        // The tracer and its tracees hand the processor back and forth at
        // every call; on one processor that hand-over is cheapest.
        cpu_set_t set;
        CPU_ZERO(&set);
        int cpu = sched_getcpu();
        CPU_SET(cpu < 0 ? 0 : cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    if (start_first_process(path, arguments) < 0)
        return -1;

    while (!m_processes.empty()) {
        end_of_turn();
        int status = 0;
        pid_t linux_pid = waitpid(-1, &status, __WALL | WUNTRACED);
        if (linux_pid < 0) {
            if (errno == EINTR)
                continue;
            perror("spawnhost: waitpid");
            break;
        }
        if (linux_pid == m_doorbell->pid()) {
            if (WIFSTOPPED(status))
                m_doorbell->rearm();
            drain_mailbox();
            wake_blocked_waits();
            continue;
        }
        handle_wait_status(linux_pid, status);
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
    // rects that changed since the last frame shown.
    if (m_screen_changed && m_display) {
        m_window_server->compose();
        for (const spawn::ws::Rect& r : m_window_server->take_composed())
            m_screen_damage.add(r);
        m_display->present(
            m_window_server->screen(), { m_screen_damage.begin(), m_screen_damage.size() });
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
    std::erase_if(m_idle_waiters, [](const IdleWaiter& w) { return w.wanted && !w.wanted(); });
    m_idle_waiters.push_back({ std::move(done), std::move(wanted) });
    end_of_turn();
}

void Kernel::quit(int status)
{
    m_quit_status = status;
    for (auto& [pid, process] : m_processes)
        if (process->is_alive())
            kill(process->linux_pid, SIGKILL);
}

int Kernel::start_first_process(const std::string& path, const std::vector<std::string>& arguments)
{
    int fd = m_root.open(path, O_RDONLY, 0);
    if (fd < 0) {
        fprintf(stderr, "spawnhost: %s: %s\n", path.c_str(), strerror(-fd));
        return -1;
    }
    uint32_t image_size = 0;
    if (int check = check_guest_executable(fd, &image_size); check < 0) {
        fprintf(stderr, "spawnhost: %s: not a guest executable (%s)\n", path.c_str(),
            check == -ENOEXEC      ? "not a static i386 ELF executable"
                : check == -ENOMEM ? "its loaded segments take more than 256 MiB"
                                   : strerror(-check));
        close(fd);
        return -1;
    }

    std::vector<char*> argv, envp;
    for (auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (auto& variable : m_config.environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) {
        perror("spawnhost: fork");
        close(fd);
        return -1;
    }
    if (child == 0) {
        // Guests form their own process group: a terminal's Ctrl-C reaches
        // the host, which ends them, not the guests themselves.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Mappings grow upwards from low memory, so every address the
        // system's mmap returns is positive as a signed 32-bit number.
        personality(ADDR_COMPAT_LAYOUT);
        // Every guest inherits these; none can raise them. They back the
        // host's own memory budget for what it does not see (the stack).
        lower_limit(RLIMIT_STACK, guest_stack_limit);
        lower_limit(RLIMIT_AS, guest_address_space_limit);
        syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        syscall(SYS_execveat, fd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
        fprintf(stderr, "spawnhost: cannot execute %s: %s\n", path.c_str(), strerror(errno));
        _exit(127);
    }
    close(fd);

    int status = 0;
    if (waitpid(child, &status, __WALL) != child || !WIFSTOPPED(status)) {
        fprintf(stderr, "spawnhost: the first program did not start\n");
        return -1;
    }
    ptrace(PTRACE_SETOPTIONS, child, nullptr, trace_options);

    auto process = std::make_unique<Process>();
    process->pid = allocate_pid();
    process->linux_pid = child;
    process->arguments = arguments;
    process->environment = m_config.environment;
    process->image_size = image_size;
    process->loading_program = true;
    process->state = Process::State::Starting;
    process->files.install(
        std::make_shared<OpenFile>(OpenFile::Kind::HostFile, dup(0), "stdin", O_RDONLY), false);
    process->files.install(
        std::make_shared<OpenFile>(OpenFile::Kind::HostFile, dup(1), "stdout", O_WRONLY), false);
    process->files.install(
        std::make_shared<OpenFile>(OpenFile::Kind::HostFile, dup(2), "stderr", O_WRONLY), false);
    m_first_pid = process->pid;
    m_linux_to_guest[child] = process->pid;
    Process& started = *process;
    m_processes[process->pid] = std::move(process);
    if (m_process_observer)
        m_process_observer(ProcessChange::Started, started);

    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    return 0;
}

GuestPid Kernel::allocate_pid()
{
    // Small positive numbers that fit the system's signed 16-bit pid type.
    for (int attempt = 0; attempt < 32767; ++attempt) {
        GuestPid pid = m_next_pid;
        m_next_pid = m_next_pid >= 32767 ? 2 : m_next_pid + 1;
        if (!m_processes.contains(pid))
            return pid;
    }
    return -1;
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

void Kernel::handle_wait_status(pid_t linux_pid, int status)
{
    Process* p = process_by_linux_pid(linux_pid);
    if (!p) {
        // A fork child can report its first stop before its parent's fork
        // event names it.
        if (WIFSTOPPED(status))
            m_unclaimed_children.push_back(linux_pid);
        return;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        handle_exit(*p, status);
        return;
    }
    if (!WIFSTOPPED(status))
        return;
    int signal = WSTOPSIG(status);
    if (signal == (SIGTRAP | 0x80))
        handle_syscall_stop(*p);
    else if (signal == SIGTRAP && (status >> 16) != 0)
        handle_event_stop(*p, status >> 16);
    else
        handle_signal_stop(*p, signal);
}

void Kernel::handle_syscall_stop(Process& p)
{
    Registers registers;
    if (ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw) < 0)
        return;

    if (p.reissue_phase == Process::ReissuePhase::SkippedExit) {
        p.reissue_phase = Process::ReissuePhase::Entry;
        ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        return;
    }
    if (p.reissue_phase == Process::ReissuePhase::Entry) {
        if (!is_reissued_trap(registers, p.reissue_registers)) {
            // The guest reached some other trap than the one the host checked
            // (its code changed under it in shared memory): Linux must not
            // run that call.
            registers.raw.orig_rax = uint64_t(-1);
            ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw);
            end_process(p, SIGSYS, "made a call of its own inside one the host set up");
            return;
        }
        p.reissue_phase = Process::ReissuePhase::Exit;
        ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        return;
    }
    if (p.reissue_phase == Process::ReissuePhase::Exit) {
        p.reissue_phase = Process::ReissuePhase::None;
        p.state = Process::State::Running;
        auto done = std::move(p.reissue_done);
        p.reissue_done = nullptr;
        done(p, registers.result());
        return;
    }

    if (!registers.in_compat_mode()) {
        end_process(p, SIGSYS, "made a call outside 32-bit mode");
        return;
    }
    p.entry_registers = registers;
    p.at_emulated_entry = true;
    if (!p.host_area) {
        reserve_host_area(p);
        return;
    }
    dispatch(p);
}

void Kernel::reserve_host_area(Process& p)
{
    constexpr uint32_t linux_i386_mprotect = 125;
    constexpr uint32_t linux_i386_mmap2 = 192;
    auto failed = [](int32_t result) { return result < 0 && result > -4096; };
    // Private and anonymous: never shared with another process; a fork child
    // gets a copy of its own.
    LinuxCall mmap2 { linux_i386_mmap2, 0, HostArea::size, PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS, uint32_t(-1), 0 };
    reissue(p, mmap2, [this, failed](Process& process, int32_t address) {
        if (failed(address)) {
            end_process(process, SIGKILL, "had no room for its host area");
            return;
        }
        LinuxCall mprotect { linux_i386_mprotect, HostArea::input(uint32_t(address)),
            HostArea::input_size, PROT_READ, 0, 0, 0 };
        reissue(process, mprotect, [this, failed, address](Process& process, int32_t result) {
            if (failed(result)) {
                end_process(process, SIGKILL, "could not protect its host area");
                return;
            }
            process.host_area = uint32_t(address);
            dispatch(process);
        });
    });
}

GuestAddress Kernel::write_host_area(Process& p, std::span<const std::byte> data)
{
    GuestAddress input = HostArea::input(p.host_area);
    if (!p.host_area || data.size() > HostArea::input_size
        || !p.memory().write_past_protection(input, data))
        return 0;
    return input;
}

void Kernel::dispatch(Process& p)
{
    const Registers& registers = p.entry_registers;
    uint32_t number = registers.call_number();
    if (m_trace.enabled())
        p.traced_call = m_trace.describe_call(registers, p.memory());
    if (m_config.fail_call_number >= 0 && number == uint32_t(m_config.fail_call_number)) {
        complete_call(p, -m_config.fail_call_error);
        return;
    }
    switch (number) {
    case SC_dbgputch:
        return sys_dbgputch(p);
    case SC_open:
        return sys_open(p);
    case SC_close:
        return sys_close(p);
    case SC_read:
        return sys_read(p);
    case SC_exit:
        return sys_exit(p);
    case SC_getpid:
        return sys_getpid(p);
    case SC_waitpid:
        return sys_waitpid(p);
    case SC_mmap:
        return sys_mmap(p);
    case SC_munmap:
        return sys_munmap(p);
    case SC_gettimeofday:
        return sys_gettimeofday(p);
    case SC_get_arguments:
        return sys_get_arguments(p);
    case SC_set_mmap_name:
        return sys_set_mmap_name(p);
    case SC_write:
        return sys_write(p);
    case SC_get_environment:
        return sys_get_environment(p);
    case SC_fork:
        return sys_fork(p);
    case SC_execve:
        return sys_execve(p);
    case SC_isatty:
        return sys_isatty(p);
    case SC_sigaction:
        return sys_sigaction(p);
    case SC_select:
        return sys_select(p);
    case SC_gui_create_window:
    case SC_gui_destroy_window:
    case SC_gui_get_window_backing_store:
    case SC_gui_release_window_backing_store:
    case SC_gui_invalidate_window:
    case SC_gui_set_window_title:
    case SC_gui_get_window_rect:
    case SC_gui_set_window_rect:
    case SC_gui_notify_paint_finished:
    case SC_gui_set_global_cursor_tracking_enabled:
        return sys_gui(p);
    case linux_i386_sigreturn:
    case linux_i386_rt_sigreturn:
        return sys_signal_return(p);
    default:
        complete_call(p, -E_NOSYS);
    }
}

void Kernel::complete_call(Process& p, int32_t result)
{
    p.select_wait.reset();
    p.waitpid_wait.reset();
    p.output_wait = false;
    p.at_emulated_entry = false;
    Registers registers = p.entry_registers;
    registers.set_result(result);
    ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw);
    if (m_trace.enabled())
        m_trace.write_result(p.pid, p.traced_call, result);
    p.state = Process::State::Running;
    resume(p);
}

void Kernel::resume(Process& p, int signal)
{
    for (int deferred = 1; p.deferred_signals; ++deferred) {
        if (p.deferred_signals & (1u << deferred)) {
            p.deferred_signals &= ~(1u << deferred);
            kill(p.linux_pid, deferred);
        }
    }
    ptrace(PTRACE_SYSEMU, p.linux_pid, nullptr, reinterpret_cast<void*>(intptr_t(signal)));
}

void Kernel::block(Process& p)
{
    p.state = Process::State::Blocked;
    // What it printed of a line (a prompt, say) shows while it waits.
    if (!p.output_wait)
        m_console.flush(p.pid);
}

void Kernel::reissue(Process& p, const LinuxCall& call, std::function<void(Process&, int32_t)> done)
{
    // The guest trapped with int 0x80 (2 bytes); stepping back over it makes
    // it trap again, this time into Linux with the host's call.
    GuestAddress trap_address = p.entry_registers.eip() - 2;
    auto instruction = p.memory().read_value<uint16_t>(trap_address);
    if (!instruction || *instruction != 0x80cd) {
        complete_call(p, -E_NOSYS);
        return;
    }
    Registers registers = p.entry_registers;
    registers.raw.rip = trap_address;
    registers.raw.rax = call.number;
    registers.raw.rbx = call.ebx;
    registers.raw.rcx = call.ecx;
    registers.raw.rdx = call.edx;
    registers.raw.rsi = call.esi;
    registers.raw.rdi = call.edi;
    registers.raw.rbp = call.ebp;
    ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw);
    p.reissue_phase
        = p.at_emulated_entry ? Process::ReissuePhase::SkippedExit : Process::ReissuePhase::Entry;
    p.at_emulated_entry = false;
    p.reissue_done = std::move(done);
    p.reissue_registers = registers;
    p.state = Process::State::Reissuing;
    ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
}

void Kernel::handle_event_stop(Process& p, int event)
{
    if (event == PTRACE_EVENT_FORK) {
        unsigned long new_linux_pid = 0;
        ptrace(PTRACE_GETEVENTMSG, p.linux_pid, nullptr, &new_linux_pid);
        auto child = std::make_unique<Process>();
        child->pid = allocate_pid();
        child->parent = p.pid;
        child->linux_pid = pid_t(new_linux_pid);
        child->state = Process::State::Starting;
        child->arguments = p.arguments;
        child->environment = p.environment;
        child->argv_address = p.argv_address;
        child->envp_address = p.envp_address;
        child->vdso_start = p.vdso_start;
        child->vdso_end = p.vdso_end;
        child->host_area = p.host_area;
        child->image_size = p.image_size;
        child->files = p.files;
        // Backing stores are not inherited (they are mapped "don't fork"):
        // a child must not paint its parent's windows.
        for (auto& region : p.regions)
            if (!region.is_backing_store())
                child->regions.add(region);
        child->sigchld_handler = p.sigchld_handler;
        child->entry_registers = p.entry_registers;
        Process& created = *child;
        p.forked_child = created.pid;
        p.fork_in_flight = false;
        m_linux_to_guest[created.linux_pid] = created.pid;
        m_processes[created.pid] = std::move(child);
        if (m_process_observer)
            m_process_observer(ProcessChange::Started, created);
        auto unclaimed = std::find(
            m_unclaimed_children.begin(), m_unclaimed_children.end(), created.linux_pid);
        if (unclaimed != m_unclaimed_children.end()) {
            m_unclaimed_children.erase(unclaimed);
            finish_fork_child(created);
        }
        ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        return;
    }
    if (event == PTRACE_EVENT_EXEC) {
        record_exec(p);
        if (p.state == Process::State::Starting) {
            // The first program: its exec was made by the host, not re-issued.
            p.state = Process::State::Running;
            resume(p);
            return;
        }
        p.exec_happened = true;
        ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        return;
    }
    // No other events are asked for; carry on.
    ptrace(p.reissue_phase == Process::ReissuePhase::None ? PTRACE_SYSEMU : PTRACE_SYSCALL,
        p.linux_pid, nullptr, nullptr);
}

void Kernel::finish_fork_child(Process& child)
{
    // The child starts where its parent's fork call returns, with result 0.
    Registers registers = child.entry_registers;
    registers.set_result(0);
    ptrace(PTRACE_SETREGS, child.linux_pid, nullptr, &registers.raw);
    child.state = Process::State::Running;
    resume(child);
}

void Kernel::record_exec(Process& p)
{
    Registers registers;
    ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw);
    // Linux placed argc, then the argument and environment vectors, at the
    // new stack pointer; calls 20 and 28 hand out those vectors.
    GuestMemory memory = p.memory();
    uint32_t argc = memory.read_value<uint32_t>(registers.esp()).value_or(0);
    p.argv_address = registers.esp() + 4;
    p.envp_address = p.argv_address + 4 * (argc + 1);
    auto [vdso_start, vdso_end] = find_vdso(p.linux_pid);
    p.vdso_start = vdso_start;
    p.vdso_end = vdso_end;
    p.loading_program = false;
    p.host_area = 0; // it went with the old program; the new one's first call makes another
    // The old program's mappings went with it, backing stores included: a
    // store the new program asks for is mapped afresh.
    p.regions.clear();
    p.store_mappings.clear();
    p.stale_stores.clear();
    p.files.close_on_exec();
    if (p.sigchld_handler > 1)
        p.sigchld_handler = 0; // handlers do not survive exec; "ignore" does
    if (p.state != Process::State::Starting) {
        p.arguments = std::move(p.exec_arguments);
        p.environment = std::move(p.exec_environment);
        p.image_size = p.exec_image_size;
        if (m_process_observer)
            m_process_observer(ProcessChange::Executed, p);
    }
}

void Kernel::handle_signal_stop(Process& p, int signal)
{
    if (p.state == Process::State::Starting && signal == SIGSTOP) {
        finish_fork_child(p);
        return;
    }
    bool reissuing = p.reissue_phase != Process::ReissuePhase::None;
    auto carry_on = [&] {
        if (reissuing)
            ptrace(PTRACE_SYSCALL, p.linux_pid, nullptr, nullptr);
        else
            resume(p);
    };
    // Guests are never stopped, and have no use for real-time signals.
    if (signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU
        || signal >= 32) {
        carry_on();
        return;
    }
    if (reissuing && !is_fault_signal(signal)) {
        // Mid-way through a call the host set up: the registers are the
        // host's, not the guest's, and a handler must not start with them.
        // The signal is raised again once the guest's call is answered.
        p.deferred_signals |= 1u << signal;
        carry_on();
        return;
    }
    if (signal == SIGCHLD) {
        // Only the host sends SIGCHLD to guests (their children are the
        // host's); let Linux run the guest's handler.
        resume(p, signal);
        return;
    }
    if (is_fault_signal(signal) && p.loading_program) {
        // Its registers are still those of the process before the exec.
        end_process(p, signal, "before its first instruction: Linux could not load the program");
        return;
    }
    if (is_fault_signal(signal)) {
        Registers registers;
        ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw);
        siginfo_t info {};
        std::string detail = "at eip " + hex32(registers.eip());
        if (ptrace(PTRACE_GETSIGINFO, p.linux_pid, nullptr, &info) == 0
            && (signal == SIGSEGV || signal == SIGBUS))
            detail += ", address " + hex32(uint32_t(uintptr_t(info.si_addr)));
        end_process(p, signal, detail);
        return;
    }
    resume(p, signal);
}

void Kernel::end_process(Process& p, int signal, const std::string& why)
{
    std::string name = p.arguments.empty() ? "?" : p.arguments[0];
    m_console.flush(p.pid);
    m_console.write_line("spawnhost: process " + std::to_string(p.pid) + " (" + name
        + ") ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ") " + why);
    p.fatal_signal = signal;
    kill(p.linux_pid, SIGKILL);
}

void Kernel::handle_exit(Process& p, int status)
{
    if (p.exit_status >= 0)
        p.wait_status = (p.exit_status & 0xff) << 8;
    else if (p.fatal_signal)
        p.wait_status = p.fatal_signal;
    else if (WIFEXITED(status))
        p.wait_status = (WEXITSTATUS(status) & 0xff) << 8;
    else
        p.wait_status = WTERMSIG(status);

    if (p.pid == m_first_pid) {
        m_first_status
            = (p.wait_status & 0x7f) ? 128 + (p.wait_status & 0x7f) : (p.wait_status >> 8) & 0xff;
        if (p.state == Process::State::Starting && !p.fatal_signal)
            m_first_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (m_config.end_with_first)
            for (auto& [pid, other] : m_processes)
                if (other.get() != &p && other->is_alive())
                    kill(other->linux_pid, SIGKILL);
    }

    m_linux_to_guest.erase(p.linux_pid);
    p.fork_in_flight = false;
    m_window_server->process_exited(p.pid);
    p.store_mappings.clear();
    p.stale_stores.clear();
    p.files.clear();
    p.regions.clear();
    p.reissue_done = nullptr;
    p.select_wait.reset();
    p.waitpid_wait.reset();
    m_console.process_ended(p.pid);
    // Told after its windows went, so an observer sees those go first.
    if (m_process_observer)
        m_process_observer(ProcessChange::Ended, p);

    // Orphans: nobody will reap them, so the host does.
    std::vector<GuestPid> orphaned_zombies;
    for (auto& [pid, other] : m_processes) {
        if (other->parent != p.pid)
            continue;
        other->parent = 0;
        if (other->state == Process::State::Zombie)
            orphaned_zombies.push_back(pid);
    }
    for (GuestPid pid : orphaned_zombies)
        m_processes.erase(pid);

    Process* parent = process(p.parent);
    if (parent && parent->is_alive() && parent->sigchld_handler != 1) {
        p.state = Process::State::Zombie;
        notify_parent_of_exit(p);
    } else {
        m_processes.erase(p.pid);
    }
}

void Kernel::notify_parent_of_exit(Process& child)
{
    Process* parent = process(child.parent);
    if (!parent)
        return;
    bool completed = parent->state == Process::State::Blocked && parent->waitpid_wait
        && try_complete_waitpid(*parent);
    if (parent->sigchld_handler > 1) {
        if (parent->state == Process::State::Reissuing)
            parent->deferred_signals |= 1u << SIGCHLD;
        else
            kill(parent->linux_pid, SIGCHLD);
        // A handler interrupts the wait it arrives in.
        if (!completed && parent->state == Process::State::Blocked)
            interrupt_wait(*parent);
    }
}

void Kernel::interrupt_wait(Process& p)
{
    complete_call(p, -E_INTR);
}

void Kernel::retry_output_waits()
{
    // Their output has room again: serve the write (or console character)
    // afresh, from the registers it was made with.
    for (auto& [pid, process] : m_processes) {
        if (process->state != Process::State::Blocked || !process->output_wait)
            continue;
        process->output_wait = false;
        process->state = Process::State::Running;
        dispatch(*process);
    }
}

void Kernel::wake_blocked_waits()
{
    auto now = std::chrono::system_clock::now();
    for (auto& [pid, process] : m_processes) {
        if (process->state != Process::State::Blocked || !process->select_wait)
            continue;
        bool timed_out = process->select_wait->deadline && *process->select_wait->deadline <= now;
        try_complete_select(*process, timed_out);
    }
    arm_timer();
}

void Kernel::arm_timer()
{
    std::optional<std::chrono::system_clock::time_point> earliest;
    for (auto& [pid, process] : m_processes) {
        if (process->state != Process::State::Blocked || !process->select_wait
            || !process->select_wait->deadline)
            continue;
        if (!earliest || *process->select_wait->deadline < *earliest)
            earliest = process->select_wait->deadline;
    }
    if (earliest == m_armed_deadline || !m_has_timer)
        return;
    m_armed_deadline = earliest;
    itimerspec spec {};
    if (earliest) {
        auto since_epoch = earliest->time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        auto nanoseconds
            = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
        spec.it_value.tv_sec = seconds.count();
        spec.it_value.tv_nsec = std::max<long>(nanoseconds.count(), 1);
    }
    timer_settime(m_timer, TIMER_ABSTIME, &spec, nullptr);
}

} // namespace spawn::kernel
