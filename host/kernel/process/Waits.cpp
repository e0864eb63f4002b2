// Waits and timers: the calls a guest waits in (select, waitpid, output
// with no room) are answered here when what they wait for comes, and select
// deadlines are kept by one timer at the earliest of them.

#include "Waits.h"

#include "kernel/KernelServices.h"
#include "kernel/calls/LinuxErrors.h"
#include "kernel/calls/ProcessCalls.h"
#include "kernel/calls/TimeCalls.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <memory>

namespace spawn::kernel {

namespace {

pid_t s_doorbell_pid = -1;

void ring_doorbell_from_signal(int)
{
    kill(s_doorbell_pid, SIGSTOP);
}

} // namespace

void Waits::wake_select(Process& p)
{
    if (!p.is_waiting())
        return;
    if (auto* wait = p.waiting_in<SelectWait>()) {
        bool timed_out = wait->deadline && *wait->deadline <= std::chrono::system_clock::now();
        Kernel::Services context(m_kernel, p);
        if (auto answer = select_answer(context, *wait, timed_out))
            m_kernel.settle(p, std::move(*answer));
    }
}

void Waits::wake_blocked_waits()
{
    for (auto& [pid, process] : m_kernel.m_processes)
        wake_select(*process);
    arm_timer();
}

void Waits::interrupt_wait(Process& p)
{
    m_kernel.settle(p, CallAnswer::error(E_INTR));
}

void Waits::retry_output_waits()
{
    // Their output has room again: serve the write (or console character)
    // afresh, from the registers it was made with.
    for (auto& [pid, process] : m_kernel.m_processes) {
        if (!process->is_waiting() || !process->waits_in<OutputWait>())
            continue;
        process->wait.reset();
        process->enter(process->phase() == Process::Phase::WaitingForwarded
                ? Process::Phase::ForwardedCall
                : Process::Phase::TrappedCall);
        m_kernel.dispatch(*process);
    }
}

std::function<void()> Waits::change_notice()
{
    // Waiters are looked at once per burst of changes: the first change
    // posts the look, the others find it still to come.
    auto look_pending = std::make_shared<std::atomic<bool>>(false);
    return [this, look_pending] {
        if (look_pending->exchange(true))
            return;
        m_kernel.post([this, look_pending] {
            look_pending->store(false);
            wake_blocked_waits();
            retry_output_waits();
        });
    };
}

void Waits::start_timer()
{
    // select deadlines: a timer at the absolute time of day rings the doorbell.
    s_doorbell_pid = m_kernel.m_doorbell->pid();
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

Waits::~Waits()
{
    if (m_has_timer)
        timer_delete(m_timer);
}

void Waits::arm_timer()
{
    std::optional<std::chrono::system_clock::time_point> earliest;
    for (auto& [pid, process] : m_kernel.m_processes) {
        if (!process->is_waiting())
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
