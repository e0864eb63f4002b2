// Forwarding (--trap=patch): calls a guest posts on its call channel
// (CallChannel.h) are served while it runs, without a stop. The loop takes
// the stops waitpid reports and the posted calls in turn; with neither, it
// spins a bounded while looking for both, then marks every channel "host
// asleep" and sleeps in waitpid, as the other trap modes do. A guest that
// finds its host asleep takes the trap, which wakes it: no stop pays for a
// signal or a second wake-up, and a host with nothing to do burns nothing.

#include "CallStub.h"
#include "LinuxI386.h"
#include "kernel/Kernel.h"
#include "kernel/calls/LinuxErrors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/wait.h>

namespace spawn::kernel {

namespace {

// Channels open at once at most: each costs every turn of the loop a look.
constexpr size_t max_channels = 256;

bool takes_posted_call(const Process& p)
{
    // A guest stopped in a trapped call, or making a call the host set up,
    // is not taking another: what it posted waits until it is running.
    return p.channel && p.phase() == Process::Phase::Running && !p.reissuing()
        && p.channel->posted();
}

} // namespace

bool Kernel::forwarding_enabled() const
{
    // The trace, the timeline and the debugger see every call at its trap.
    return m_config.trap == TrapMode::Patch && m_observers.empty() && !m_gdb;
}

CallAnswer Kernel::place_call_channel(Process& p)
{
    return place_call_channel(p, [this](Process& process) {
        rewrite_call_site(process);
        return serve(process);
    });
}

CallAnswer Kernel::place_call_channel(Process& p, std::function<CallAnswer(Process&)> then)
{
    auto serve_unforwarded = [then = std::move(then)](Process& process) {
        process.placement.channel_coming = false;
        return then(process);
    };
    p.channel_tried = true;
    // Those being mapped count too: programs placing theirs at the same
    // moment cannot all pass the check before any of them has one.
    size_t channels = 0;
    for (auto& [pid, process] : m_processes)
        channels += process->channel != nullptr || process->placement.channel_coming;
    if (!p.call_stub || !forwarding_enabled() || channels >= max_channels)
        return serve_unforwarded(p);
    p.placement.channel_coming = true;
    auto channel = std::make_shared<std::unique_ptr<CallChannel>>(std::make_unique<CallChannel>());
    if (!(*channel)->valid())
        return serve_unforwarded(p);
    return map_host_fd(p, (*channel)->fd(), ChannelLayout::size, PROT_READ | PROT_WRITE,
        MAP_SHARED | linux_i386::map_fixed_noreplace, 0, ChannelLayout::address,
        [this, channel, serve_unforwarded](CallContext& context, int32_t address) {
            Process& process = context.process;
            if (address < 0)
                return serve_unforwarded(process); // the address is taken: no forwarding
            LinuxCall munmap { linux_i386::munmap, uint32_t(address), ChannelLayout::size, 0, 0, 0,
                0 };
            auto give_back = [munmap, serve_unforwarded](Process&) {
                return CallAnswer::reissue(munmap, [serve_unforwarded](CallContext& q, int32_t) {
                    return serve_unforwarded(q.process);
                });
            };
            if (uint32_t(address) != ChannelLayout::address)
                return give_back(process);
            // A fork child must not share its parent's channel: it is given
            // its own at its first forwarded call.
            LinuxCall madvise { linux_i386::madvise, ChannelLayout::address, ChannelLayout::size,
                linux_i386::madv_dontfork, 0, 0, 0 };
            return CallAnswer::reissue(madvise,
                [this, channel, give_back, serve_unforwarded](
                    CallContext& context, int32_t result) {
                    Process& q = context.process;
                    uint32_t enabled = 1;
                    if (result < 0
                        || !q.memory().write_past_protection(
                            CallStub::address + CallStub::channel_slot,
                            std::as_bytes(std::span(&enabled, 1))))
                        return give_back(q);
                    (*channel)->close_fd();
                    q.channel = std::move(*channel);
                    q.channel->set_spins(
                        q.placement.where == Placement::Where::HostProcessor ? 1 : m_guest_spins);
                    // Its calls go through the channel now: beside the host.
                    place_guest(q, Placement::Where::Beside);
                    return serve_unforwarded(q);
                });
        });
}

bool Kernel::serve_forwarded_call(Process& p)
{
    auto call = p.channel->take();
    if (!call)
        return false; // taken back: the guest traps instead
    // Served from these registers as a trapped call is from its own: the
    // handlers read the number and arguments only from here.
    Registers registers;
    registers.raw.orig_rax = call->number;
    registers.raw.rax = call->number;
    registers.raw.rdx = call->arg1;
    registers.raw.rcx = call->arg2;
    registers.raw.rbx = call->arg3;
    registers.raw.cs = Registers::compat_code_segment;
    p.entry_registers = registers;
    p.enter(Process::Phase::ForwardedCall);
    placement_after_forwarded_call(p);
    const CallRow* row = find_call(call->number);
    if (!row || row->path != CallPath::Forwarded) {
        // The stub posts no such call: a guest wrote it there itself.
        settle(p, CallAnswer::error(E_NOSYS));
        return true;
    }
    dispatch(p);
    return true;
}

bool Kernel::serve_posted_calls()
{
    // Serving may end or reap processes: pick them first, serve them after.
    GuestPid posted[max_channels];
    size_t count = 0;
    bool served = false;
    for (auto& [pid, process] : m_processes)
        if (count < max_channels && takes_posted_call(*process))
            posted[count++] = pid;
    for (size_t i = 0; i < count; ++i)
        if (Process* p = process(posted[i]); p && takes_posted_call(*p))
            served |= serve_forwarded_call(*p);
    return served;
}

void Kernel::handle_collected(pid_t linux_pid, int status)
{
    if (linux_pid == m_doorbell->pid()) {
        if (WIFSTOPPED(status))
            m_doorbell->rearm();
        drain_mailbox();
        wake_blocked_waits();
        return;
    }
    handle_wait_status(linux_pid, status);
}

void Kernel::mark_host_asleep(bool asleep)
{
    for (auto& [pid, process] : m_processes)
        if (process->channel)
            process->channel->set_host_asleep(asleep);
}

void Kernel::run_forwarding_loop()
{
    // Stops are looked for at least this often, however many calls are
    // posted: a guest that posts without end must not keep the others' stops
    // (and the doorbell) waiting.
    constexpr auto stops_at_least_every = std::chrono::microseconds(20);
    auto stops_looked_for = std::chrono::steady_clock::now();
    while (!m_processes.empty()) {
        end_of_turn();
        watch_placement();
        if (auto now = std::chrono::steady_clock::now();
            now - stops_looked_for >= stops_at_least_every) {
            stops_looked_for = now;
            int status = 0;
            pid_t linux_pid = waitpid(-1, &status, __WALL | WUNTRACED | WNOHANG);
            if (linux_pid > 0) {
                handle_collected(linux_pid, status);
                continue;
            }
        }
        if (serve_posted_calls())
            continue;
        Work coming = spin_for_work();
        if (coming == Work::Call)
            continue;
        bool asleep = coming == Work::None;
        if (asleep) {
            // Asleep from here on: a guest that posts now takes its call
            // back and traps. One last look first, after the fence, for one
            // that posted before it could see the mark.
            mark_host_asleep(true);
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }
        int status = 0;
        pid_t linux_pid
            = asleep && serve_posted_calls() ? 0 : waitpid(-1, &status, __WALL | WUNTRACED);
        stops_looked_for = std::chrono::steady_clock::now();
        if (asleep)
            mark_host_asleep(false);
        if (linux_pid > 0)
            handle_collected(linux_pid, status);
        else if (linux_pid < 0 && errno != EINTR) {
            perror("spawnhost: waitpid");
            return;
        }
    }
}

Kernel::Work Kernel::spin_for_work()
{
    // Only for guests on processors of their own, and only while none runs
    // on the host's: there, spinning would keep it from running.
    if (m_host_spin.count() <= 0)
        return Work::None;
    bool beside_running = false;
    for (auto& [pid, process] : m_processes) {
        if (!process->runs())
            continue;
        if (process->placement.where == Placement::Where::HostProcessor)
            return Work::None;
        beside_running = true;
    }
    if (!beside_running)
        return Work::None;
    auto until = std::chrono::steady_clock::now() + m_host_spin;
    do {
        for (int i = 0; i < 64; ++i) {
            for (auto& [pid, process] : m_processes)
                if (takes_posted_call(*process))
                    return Work::Call;
            _mm_pause();
        }
        // A stop: waitpid tells (and the loop's waitpid takes it at once).
        siginfo_t info {};
        if (waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL) == 0
            && info.si_pid != 0)
            return Work::Stop;
    } while (std::chrono::steady_clock::now() < until);
    return Work::None;
}

} // namespace spawn::kernel
