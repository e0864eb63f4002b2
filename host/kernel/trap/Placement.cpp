// Placement: which processors each guest runs on (Placement.h). The host
// keeps one processor to itself; guests start on the others, come to the
// host's only while their stops earn it, and leave it as soon as they run
// a while without a stop, so that a guest computing without calls can slow
// no other guest's calls down.

#include "kernel/Kernel.h"

#include <csignal>
#include <ctime>
#include <optional>
#include <sched.h>

namespace spawn::kernel {

namespace {

// A guest that runs this long without a call computes: off the host's
// processor, which a stop every few microseconds earned it.
constexpr auto longest_run_without_call = std::chrono::milliseconds(2);
// How often the loop looks at where guests run.
constexpr auto placement_looks_every = std::chrono::milliseconds(1);
// After it computed, how long a guest's stops earn it no place on the
// host's processor: a guest that alternates stops and computing takes at
// most a few percent of that processor.
constexpr auto computing_keeps_off_host = std::chrono::milliseconds(100);

// The processor time a guest has used, or nothing.
std::optional<std::chrono::nanoseconds> processor_time(pid_t linux_pid)
{
    clockid_t clock;
    timespec used {};
    if (clock_getcpuclockid(linux_pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return std::nullopt;
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// Whether a guest that has run since `running_since` without a call
// computes: it used the processor for at least half the time between two
// looks. One that only waited for a processor (beside guests that compute)
// is not moved for it.
bool computes(Placement& placement, pid_t linux_pid, std::chrono::steady_clock::time_point now)
{
    if (now - placement.running_since < longest_run_without_call)
        return false;
    auto used = processor_time(linux_pid);
    if (!used)
        return false;
    bool same_run = placement.suspected_since == placement.running_since;
    auto used_since_look = *used - placement.time_used_when_suspected;
    placement.suspected_since = placement.running_since;
    placement.time_used_when_suspected = *used;
    return same_run && used_since_look >= placement_looks_every / 2;
}

} // namespace

void Kernel::place_on_processors()
{
    cpu_set_t allowed;
    if (!m_config.pin_to_one_cpu || sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    int cpu = sched_getcpu();
    if (cpu < 0 || !CPU_ISSET(cpu, &allowed))
        return;
    // The tracer and its tracees hand the processor back and forth at every
    // stop; on one processor that hand-over is cheapest.
    CPU_ZERO(&m_host_cpu);
    CPU_SET(cpu, &m_host_cpu);
    sched_setaffinity(0, sizeof m_host_cpu, &m_host_cpu);
    if (CPU_COUNT(&allowed) < 2)
        return;
    CPU_CLR(cpu, &allowed);
    m_guest_cpus = allowed;
    // The processor beside left to the guests that call, while those that
    // compute are many: the first one.
    m_computing_cpus = allowed;
    for (int other = 0; other < CPU_SETSIZE; ++other)
        if (CPU_ISSET(other, &allowed)) {
            CPU_CLR(other, &m_computing_cpus);
            break;
        }
    // The watch on the host's processor: a timer that rings the doorbell
    // (its signal's handler is the select deadlines', Waits.cpp), armed
    // only while a guest runs there.
    sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    m_has_placement_timer = timer_create(CLOCK_MONOTONIC, &event, &m_placement_timer) == 0;
    if (forwarding_enabled()) {
        // Forwarded calls need no stop: the host and a guest beside it look
        // for each other's answer a short while before they sleep, which
        // costs less than waking a sleeper.
        m_host_spin = std::chrono::microseconds(50);
        m_guest_spins = 2000;
    }
}

void Kernel::place_guest(Process& p, Placement::Where where)
{
    p.placement.running_since = std::chrono::steady_clock::now();
    if (!m_guest_cpus || p.placement.where == where)
        return;
    const cpu_set_t& cpus = where == Placement::Where::HostProcessor   ? m_host_cpu
        : where == Placement::Where::Computing && m_computing_confined ? m_computing_cpus
                                                                       : *m_guest_cpus;
    if (sched_setaffinity(p.linux_pid, sizeof cpus, &cpus) != 0)
        return;
    p.placement.where = where;
    p.placement.score = 0;
    if (p.channel)
        p.channel->set_spins(where == Placement::Where::HostProcessor ? 1 : m_guest_spins);
}

void Kernel::placement_after_stop(Process& p, bool fell_back)
{
    // A guest that computed a while calls again: beside, among those that call.
    if (p.placement.where == Placement::Where::Computing)
        place_guest(p, Placement::Where::Beside);
    // A trap the stub took only because the host slept speaks for beside,
    // like a forwarded call; any other stop (a call that traps, fork, exec,
    // a mapping) for the host's processor.
    if (fell_back) {
        placement_after_forwarded_call(p);
        return;
    }
    if (p.placement.stop_counts()
        && std::chrono::steady_clock::now() - p.placement.computed_at >= computing_keeps_off_host)
        place_guest(p, Placement::Where::HostProcessor);
}

void Kernel::placement_after_forwarded_call(Process& p)
{
    p.placement.running_since = std::chrono::steady_clock::now();
    if (p.placement.where == Placement::Where::Computing)
        place_guest(p, Placement::Where::Beside);
    else if (p.placement.forward_counts())
        place_guest(p, Placement::Where::Beside);
}

void Kernel::watch_placement()
{
    if (!m_guest_cpus)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now < m_placement_next_look)
        return;
    m_placement_next_look = now + placement_looks_every;
    size_t computing = 0;
    bool running_with_host = false;
    for (auto& [pid, process] : m_processes) {
        Process& p = *process;
        if (!p.is_alive())
            continue;
        // Running, not stopped in a call: a guest that runs on long without
        // a stop on the host's processor keeps the host (and the guests whose
        // calls it answers) from it; beside, it may keep a caller from its.
        if (p.phase() == Process::Phase::Running && p.placement.where != Placement::Where::Computing
            && computes(p.placement, p.linux_pid, now)) {
            place_guest(p, Placement::Where::Computing);
            p.placement.computed_at = now;
        } else if (p.runs() && p.placement.where == Placement::Where::HostProcessor)
            running_with_host = true;
        computing += p.placement.where == Placement::Where::Computing;
    }
    // As many computing guests as processors beside: they keep to all of
    // those but one, where the guests that call run without waiting for them.
    bool confined
        = computing >= size_t(CPU_COUNT(&m_computing_cpus)) + 1 && CPU_COUNT(&m_computing_cpus) > 0;
    if (confined != m_computing_confined) {
        m_computing_confined = confined;
        const cpu_set_t& cpus = confined ? m_computing_cpus : *m_guest_cpus;
        for (auto& [pid, process] : m_processes)
            if (process->is_alive() && process->placement.where == Placement::Where::Computing)
                sched_setaffinity(process->linux_pid, sizeof cpus, &cpus);
    }
    // The loop may sleep in waitpid while a guest computes on its
    // processor: the timer wakes it to look again.
    if (running_with_host && m_has_placement_timer && now >= m_placement_timer_until) {
        m_placement_timer_until = now + longest_run_without_call;
        itimerspec when {};
        when.it_value.tv_nsec
            = std::chrono::duration_cast<std::chrono::nanoseconds>(longest_run_without_call)
                  .count();
        timer_settime(m_placement_timer, 0, &when, nullptr);
    }
}

} // namespace spawn::kernel
