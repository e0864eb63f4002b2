// Process life: the first program, fork children, exec, the end of a
// process, zombies and orphans.

#include "ProcessLife.h"

#include "ElfCheck.h"
#include "kernel/KernelServices.h"
#include "kernel/calls/ProcessCalls.h"
#include "kernel/files/HostFile.h"
#include "kernel/trap/GuestFilter.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/close_range.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

constexpr long trace_options
    = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;

long trace_options_for(TrapMode mode)
{
    return trace_options | (uses_seccomp_filter(mode) ? PTRACE_O_TRACESECCOMP : 0);
}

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

int ProcessLife::start_first_process(
    const std::string& path, const std::vector<std::string>& arguments)
{
    auto opened = m_kernel.m_root.open(path, O_RDONLY, 0);
    if (!opened) {
        fprintf(stderr, "spawnhost: %s: %s\n", path.c_str(), opened.error().message().c_str());
        return -1;
    }
    int fd = *opened;
    auto loaded_size = check_guest_executable(fd);
    if (!loaded_size) {
        fprintf(stderr, "spawnhost: %s: not a guest executable (%s)\n", path.c_str(),
            why_not_guest_executable(loaded_size.error()));
        close(fd);
        return -1;
    }
    uint32_t image_size = *loaded_size;

    std::vector<char*> argv, envp;
    for (auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (auto& variable : m_kernel.m_config.environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    // Built before the fork: the child may only make system calls.
    std::optional<GuestFilter> filter;
    if (uses_seccomp_filter(m_kernel.m_config.trap))
        filter.emplace(fd, m_kernel.m_config.trap == TrapMode::Patch);

    pid_t host = getpid();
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
        // A host that ended before the request sends no signal any more.
        if (getppid() != host)
            _exit(127);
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
        // The filter's last step: from here on, only the execveat below
        // may be an x86-64 call.
        if (filter) {
            if (auto installed = filter->install(); !installed) {
                fprintf(stderr, "spawnhost: cannot install the guests' seccomp filter: %s\n",
                    installed.error().message().c_str());
                _exit(127);
            }
        }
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
    ptrace(PTRACE_SETOPTIONS, child, nullptr, trace_options_for(m_kernel.m_config.trap));

    auto process = std::make_unique<Process>();
    process->pid = allocate_pid();
    process->linux_pid = child;
    process->arguments = arguments;
    process->environment = m_kernel.m_config.environment;
    process->image_size = image_size;
    process->enter(ExecStep::Loading);
    process->files.install(open_host_descriptor(dup(0), "stdin", O_RDONLY), false);
    process->files.install(open_host_descriptor(dup(1), "stdout", O_WRONLY), false);
    process->files.install(open_host_descriptor(dup(2), "stderr", O_WRONLY), false);
    m_kernel.m_first_pid = process->pid;
    m_kernel.m_linux_to_guest[child] = process->pid;
    m_kernel.observe(
        [&process, &path](Observer& observer) { observer.process_started(process->pid, 0, path); });
    Process& started = *process;
    m_kernel.m_processes[process->pid] = std::move(process);
    if (m_kernel.m_process_observer)
        m_kernel.m_process_observer(ProcessChange::Started, started);

    m_kernel.place_guest(started, Placement::Where::Beside);
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    return 0;
}

GuestPid ProcessLife::allocate_pid()
{
    // Small positive numbers that fit the system's signed 16-bit pid type.
    for (int attempt = 0; attempt < 32767; ++attempt) {
        GuestPid pid = m_next_pid;
        m_next_pid = m_next_pid >= 32767 ? 2 : m_next_pid + 1;
        if (!m_kernel.m_processes.contains(pid))
            return pid;
    }
    return -1;
}

void ProcessLife::adopt_fork_child(Process& parent)
{
    unsigned long new_linux_pid = 0;
    if (ptrace(PTRACE_GETEVENTMSG, parent.linux_pid, nullptr, &new_linux_pid) != 0
        || new_linux_pid == 0) {
        // Killed at the event: there is no child to name (and pid 0 would
        // be the host's own group to every later kill).
        parent.enter(ForkStep::None);
        drop_unclaimed_children_of(parent.pid);
        return;
    }
    auto child = std::make_unique<Process>();
    child->pid = allocate_pid();
    child->parent = parent.pid;
    child->linux_pid = pid_t(new_linux_pid);
    child->arguments = parent.arguments;
    child->environment = parent.environment;
    child->argv_address = parent.argv_address;
    child->envp_address = parent.envp_address;
    child->vdso_start = parent.vdso_start;
    child->vdso_end = parent.vdso_end;
    child->host_area = parent.host_area;
    child->call_stub = parent.call_stub;
    child->call_stub_tried = parent.call_stub_tried;
    child->call_stub_clock = parent.call_stub_clock;
    child->patched_sites = parent.patched_sites;
    child->placement.where = parent.placement.where; // Linux gave it its parent's processors
    if (parent.channel && m_kernel.forwarding_enabled())
        child->inherited_answer = parent.channel->answer_in_hand();
    child->image_size = parent.image_size;
    child->files = parent.files;
    // Backing stores are not inherited (they are mapped "don't fork"):
    // a child must not paint its parent's windows.
    for (auto& region : parent.regions)
        if (!region.is_backing_store())
            child->regions.add(region);
    child->sigchld_handler = parent.sigchld_handler;
    child->entry_registers = parent.entry_registers;
    Process& created = *child;
    parent.forked_child = created.pid;
    parent.enter(ForkStep::Forked);
    m_kernel.m_linux_to_guest[created.linux_pid] = created.pid;
    m_kernel.m_processes[created.pid] = std::move(child);
    m_kernel.observe([&created, &parent](Observer& observer) {
        observer.process_started(
            created.pid, parent.pid, created.arguments.empty() ? "?" : created.arguments[0]);
    });
    if (m_kernel.m_process_observer)
        m_kernel.m_process_observer(ProcessChange::Started, created);
    if (m_kernel.m_gdb)
        m_kernel.m_gdb->process_forked(parent, created);
    auto unclaimed = std::find_if(m_unclaimed_children.begin(), m_unclaimed_children.end(),
        [&](const UnclaimedChild& held) { return held.linux_pid == created.linux_pid; });
    bool stopped_already = unclaimed != m_unclaimed_children.end();
    if (stopped_already)
        m_unclaimed_children.erase(unclaimed);
    // Any other child held for this parent is from a fork of an earlier
    // process with its pid, whose event never came.
    drop_unclaimed_children_of(parent.pid);
    if (stopped_already)
        start_fork_child(created);
}

void ProcessLife::hold_unclaimed_child(pid_t linux_pid)
{
    // Its registers are its parent's at the fork, ebp the forker's pid.
    Registers registers;
    GuestPid forked_by = 0;
    if (ptrace(PTRACE_GETREGS, linux_pid, nullptr, &registers.raw) == 0)
        forked_by = GuestPid(uint32_t(registers.raw.rbp));
    m_unclaimed_children.push_back({ linux_pid, forked_by });
    // A parent that is gone, or forks no more, will never name it.
    Process* forker = m_kernel.process(forked_by);
    if (!forker || !forker->is_alive() || forker->fork_step() != ForkStep::Forking)
        drop_unclaimed_children_of(forked_by);
}

void ProcessLife::drop_unclaimed_children_of(GuestPid forker)
{
    // Left stopped, each would be a process outside the limit, one more
    // for every parent killed between Linux making its child and telling.
    std::erase_if(m_unclaimed_children, [forker](const UnclaimedChild& held) {
        if (held.forked_by != forker)
            return false;
        kill(held.linux_pid, SIGKILL);
        return true;
    });
}

void ProcessLife::start_fork_child(Process& child)
{
    // Like every guest it starts beside the host, until its own stops earn
    // it the host's processor (Placement.cpp).
    m_kernel.place_guest(child, Placement::Where::Beside);
    if (!m_kernel.give_call_stub_to_fork_child(child)) {
        end_process(child, SIGKILL, "could not be given its call stub");
        return;
    }
    if (child.inherited_answer) {
        // Forked from a handler that interrupted the stub: the child will
        // return into the stub's wait, on a channel it must have. Given
        // before its first instruction, holding its parent's answer.
        m_kernel.settle(child, m_kernel.place_call_channel(child, [](Process& started) {
            if (started.channel && started.inherited_answer)
                started.channel->hand_over(*started.inherited_answer);
            started.inherited_answer.reset();
            return CallAnswer::value(0); // where its parent's fork returns
        }));
        return;
    }
    // The child starts where its parent's fork call returns, with result 0.
    Registers registers = child.entry_registers;
    registers.set_result(0);
    ptrace(PTRACE_SETREGS, child.linux_pid, nullptr, &registers.raw);
    child.enter(Process::Phase::Running);
    m_kernel.resume(child);
}

void ProcessLife::record_exec(Process& p)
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
    // The first program needs no answer; an exec's call is answered by
    // resuming the new program.
    p.enter(p.phase() == Process::Phase::Starting ? ExecStep::None : ExecStep::Loaded);
    p.host_area = 0; // it went with the old program; the new one's first call makes another
    p.call_stub = false; // so did the call stub and the rewritten sites
    p.call_stub_tried = false;
    p.call_stub_clock = false;
    p.patched_sites = 0;
    p.channel.reset();
    p.channel_tried = false;
    p.placement.channel_coming = false;
    p.placement.score = 0; // a new program's calls speak afresh
    p.forwardable_traps = 0;
    p.not_call_sites = {};
    // The old program's mappings went with it, backing stores included: a
    // store the new program asks for is mapped afresh.
    p.regions.clear();
    p.store_mappings.clear();
    p.stale_stores.clear();
    p.files.close_on_exec();
    if (p.sigchld_handler > 1)
        p.sigchld_handler = 0; // handlers do not survive exec; "ignore" does
    if (p.phase() != Process::Phase::Starting) {
        p.arguments = std::move(p.exec.arguments);
        p.environment = std::move(p.exec.environment);
        p.image_size = p.exec.image_size;
        m_kernel.observe([&p](Observer& observer) {
            observer.program_changed(p.pid, p.arguments.empty() ? "?" : p.arguments[0]);
        });
        if (m_kernel.m_process_observer)
            m_kernel.m_process_observer(ProcessChange::Executed, p);
    }
    if (m_kernel.m_gdb)
        m_kernel.m_gdb->process_exec(p); // told the new program's name
}

void ProcessLife::end_process(Process& p, int signal, const std::string& why)
{
    std::string name = p.arguments.empty() ? "?" : p.arguments[0];
    m_kernel.m_console.flush(p.pid);
    m_kernel.m_console.write_line("spawnhost: process " + std::to_string(p.pid) + " (" + name
        + ") ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ") " + why);
    p.fatal_signal = signal;
    kill(p.linux_pid, SIGKILL);
}

void ProcessLife::handle_exit(Process& p, int status)
{
    if (p.exit_status >= 0)
        p.wait_status = (p.exit_status & 0xff) << 8;
    else if (p.fatal_signal)
        p.wait_status = p.fatal_signal;
    else if (WIFEXITED(status))
        p.wait_status = (WEXITSTATUS(status) & 0xff) << 8;
    else
        p.wait_status = WTERMSIG(status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS && !p.fatal_signal) {
        // Only the seccomp filter ends a guest so: it made an x86-64 call.
        std::string name = p.arguments.empty() ? "?" : p.arguments[0];
        m_kernel.m_console.write_line("spawnhost: process " + std::to_string(p.pid) + " (" + name
            + ") ended by signal 31 (Bad system call) made a call outside 32-bit mode");
    }
    m_kernel.observe([&p](Observer& observer) { observer.process_ended(p.pid, p.wait_status); });
    if (m_kernel.m_gdb)
        m_kernel.m_gdb->process_exited(p);

    if (p.pid == m_kernel.m_first_pid) {
        m_kernel.m_first_status
            = (p.wait_status & 0x7f) ? 128 + (p.wait_status & 0x7f) : (p.wait_status >> 8) & 0xff;
        if (p.phase() == Process::Phase::Starting && !p.fatal_signal)
            m_kernel.m_first_status
                = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (m_kernel.m_config.end_with_first)
            for (auto& [pid, other] : m_kernel.m_processes)
                if (other.get() != &p && other->is_alive())
                    kill(other->linux_pid, SIGKILL);
    }

    m_kernel.m_linux_to_guest.erase(p.linux_pid);
    if (p.fork_step() != ForkStep::None)
        p.enter(ForkStep::None);
    // Ended amid a fork (a kill can land there): Linux may have made the
    // child, and nobody will ever name it.
    drop_unclaimed_children_of(p.pid);
    m_kernel.m_window_server->process_exited(p.pid);
    p.store_mappings.clear();
    p.stale_stores.clear();
    p.files.clear();
    p.regions.clear();
    p.reissue.done = nullptr;
    p.wait.reset();
    // Its channel goes with it: a zombie must not hold one of the few the
    // host keeps open, nor be looked at for calls.
    p.channel.reset();
    p.placement.channel_coming = false;
    p.inherited_answer.reset();
    m_kernel.m_console.process_ended(p.pid);
    // Told after its windows went, so an observer sees those go first.
    if (m_kernel.m_process_observer)
        m_kernel.m_process_observer(ProcessChange::Ended, p);

    drop_orphans_of(p);

    Process* parent = m_kernel.process(p.parent);
    if (parent && parent->is_alive() && parent->sigchld_handler != 1) {
        p.enter(Process::Phase::Zombie);
        notify_parent_of_exit(p);
    } else {
        m_kernel.m_processes.erase(p.pid);
    }
}

void ProcessLife::drop_orphans_of(const Process& p)
{
    // Orphans: nobody will reap them, so the host does.
    std::vector<GuestPid> orphaned_zombies;
    for (auto& [pid, other] : m_kernel.m_processes) {
        if (other->parent != p.pid)
            continue;
        other->parent = 0;
        if (!other->is_alive())
            orphaned_zombies.push_back(pid);
    }
    for (GuestPid pid : orphaned_zombies)
        m_kernel.m_processes.erase(pid);
}

void ProcessLife::notify_parent_of_exit(Process& child)
{
    Process* parent = m_kernel.process(child.parent);
    if (!parent)
        return;
    bool answered = false;
    if (parent->is_waiting()) {
        if (auto* wait = parent->waiting_in<WaitpidWait>()) {
            Kernel::Services context(m_kernel, *parent);
            if (auto answer = waitpid_answer(context, *wait)) {
                m_kernel.settle(*parent, std::move(*answer));
                answered = true;
            }
        }
    }
    if (parent->sigchld_handler > 1) {
        m_kernel.send_sigchld(*parent);
        // A handler interrupts the wait it arrives in.
        if (!answered && parent->is_waiting())
            m_kernel.interrupt_wait(*parent);
    }
}

bool ProcessLife::below_process_limit() const
{
    // Zombies count: a guest that never reaps cannot fill the host's table.
    // So do forks whose child the host has not seen yet: siblings forking at
    // the same moment cannot all pass the check before any child is known.
    size_t coming = 0;
    for (auto& [pid, process] : m_kernel.m_processes)
        coming += process->fork_step() == ForkStep::Forking;
    return m_kernel.m_processes.size() + coming < size_t(m_kernel.m_config.max_processes);
}

} // namespace spawn::kernel
