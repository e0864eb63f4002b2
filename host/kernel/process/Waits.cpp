// Waits and timers: the calls a guest waits in (select, waitpid, output
// with no room) are answered here when what they wait for comes, and select
// deadlines are kept by one timer at the earliest of them.

#include "kernel/Kernel.h"
#include "kernel/calls/LinuxErrors.h"

#include <csignal>
#include <ctime>

namespace spawn::kernel {

namespace {

pid_t s_doorbell_pid = -1;

void ring_doorbell_from_signal(int)
{
    kill(s_doorbell_pid, SIGSTOP);
}

} // namespace

std::optional<CallAnswer> Kernel::select_answer(Process& p, const SelectWait& wait, bool timed_out)
{
    DeviceContext context = device_context(p);
    uint64_t ready_read = 0, ready_write = 0;
    for (int fd = 0; fd < wait.descriptor_count; ++fd) {
        bool wants_read = wait.read_bits >> fd & 1;
        bool wants_write = wait.write_bits >> fd & 1;
        if (!wants_read && !wants_write)
            continue;
        OpenFile* file = p.files.get(fd);
        if (!file)
            continue;
        auto ready = file->readiness(context, wants_read, wants_write);
        if (ready.readable)
            ready_read |= uint64_t(1) << fd;
        if (ready.writable)
            ready_write |= uint64_t(1) << fd;
    }
    int ready = __builtin_popcountll(ready_read) + __builtin_popcountll(ready_write);
    if (ready == 0 && !timed_out)
        return std::nullopt;
    GuestMemory memory = p.memory();
    bool ok = (!wait.read_set || memory.write_value(wait.read_set, ready_read))
        && (!wait.write_set || memory.write_value(wait.write_set, ready_write))
        && (!wait.except_set || memory.write_value(wait.except_set, uint64_t(0)));
    return ok ? CallAnswer::value(ready) : CallAnswer::error(E_FAULT);
}

std::optional<CallAnswer> Kernel::waitpid_answer(Process& p, const WaitpidWait& wait)
{
    for (auto& [pid, process] : m_processes) {
        if (process->parent != p.pid || process->state != Process::State::Zombie)
            continue;
        if (wait.target > 0 && wait.target != pid)
            continue;
        if (wait.status_address
            && !p.memory().write_value(wait.status_address, int32_t(process->wait_status)))
            return CallAnswer::error(E_FAULT);
        GuestPid reaped = pid;
        m_processes.erase(reaped);
        return CallAnswer::value(reaped);
    }
    return std::nullopt;
}

void Kernel::wake_select(Process& p)
{
    if (p.state != Process::State::Blocked)
        return;
    if (auto* wait = p.waiting_in<SelectWait>()) {
        bool timed_out = wait->deadline && *wait->deadline <= std::chrono::system_clock::now();
        if (auto answer = select_answer(p, *wait, timed_out))
            settle(p, std::move(*answer));
    }
}

void Kernel::wake_blocked_waits()
{
    for (auto& [pid, process] : m_processes)
        wake_select(*process);
    arm_timer();
}

void Kernel::interrupt_wait(Process& p)
{
    settle(p, CallAnswer::error(E_INTR));
}

void Kernel::retry_output_waits()
{
    // Their output has room again: serve the write (or console character)
    // afresh, from the registers it was made with.
    for (auto& [pid, process] : m_processes) {
        if (process->state != Process::State::Blocked || !process->waits_in<OutputWait>())
            continue;
        process->wait.reset();
        process->state = Process::State::Running;
        dispatch(*process);
    }
}

void Kernel::start_timer()
{
    // select deadlines: a timer at the absolute time of day rings the doorbell.
    s_doorbell_pid = m_doorbell->pid();
    struct sigaction action { };
    action.sa_handler = ring_doorbell_from_signal;
    action.sa_flags = SA_RESTART; // the doorbell wakes the loop; nothing else may see EINTR
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    m_has_timer = timer_create(CLOCK_REALTIME, &event, &m_timer) == 0;
}

void Kernel::arm_timer()
{
    std::optional<std::chrono::system_clock::time_point> earliest;
    for (auto& [pid, process] : m_processes) {
        if (process->state != Process::State::Blocked)
            continue;
        auto* wait = process->waiting_in<SelectWait>();
        if (!wait || !wait->deadline)
            continue;
        if (!earliest || *wait->deadline < *earliest)
            earliest = wait->deadline;
    }
    if (earliest == m_armed_deadline || !m_has_timer)
        return;
    m_armed_deadline = earliest;
    itimerspec when {};
    if (earliest) {
        auto since_epoch = earliest->time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        auto nanoseconds
            = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
        when.it_value.tv_sec = seconds.count();
        when.it_value.tv_nsec = std::max<long>(nanoseconds.count(), 1);
    }
    timer_settime(m_timer, TIMER_ABSTIME, &when, nullptr);
}

} // namespace spawn::kernel
