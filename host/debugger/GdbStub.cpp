// The debugger stub's target side, on the kernel thread. The target is held
// (left in its ptrace stop) at the points where the kernel would resume it:
// after a call is answered, at its first instruction, at a breakpoint or a
// step's trap, at a signal the client is told of. A step is a
// PTRACE_SYSEMU_SINGLESTEP, so a step onto `int 0x80` stops in the kernel
// as a call like any other and completes when the call is answered.

#include "GdbStub.h"

#include "automation/PngFile.h"
#include "kernel/process/Process.h"
#include "kernel/trap/HostArea.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <unistd.h>

namespace spawn::kernel {

namespace {

using namespace gdb;

constexpr uint8_t int3 = 0xCC;

// The i386 register file as the debugger numbers it: eight general
// registers, eip, eflags, six segment registers, then the x87 stack and its
// control registers, the SSE registers and mxcsr.
constexpr int general_count = 16;
constexpr int register_count = 41;
constexpr uint32_t register_size(int number)
{
    return number < 16 ? 4 : number < 24 ? 10 : number < 32 ? 4 : number < 40 ? 16 : 4;
}
constexpr uint32_t register_offset(int number)
{
    uint32_t offset = 0;
    for (int i = 0; i < number; ++i)
        offset += register_size(i);
    return offset;
}
constexpr uint32_t register_file_size = register_offset(register_count);
static_assert(register_file_size == 308);

unsigned long long* general_register(user_regs_struct& r, int number)
{
    unsigned long long* order[general_count] = { &r.rax, &r.rcx, &r.rdx, &r.rbx, &r.rsp, &r.rbp,
        &r.rsi, &r.rdi, &r.rip, &r.eflags, &r.cs, &r.ss, &r.ds, &r.es, &r.fs, &r.gs };
    return order[number];
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// The full x87 tag word from the saved, abridged one: 0 valid, 1 zero,
// 2 special, 3 empty, for each physical register.
uint32_t full_tag_word(const user_fpregs_struct& fp)
{
    uint32_t top = (fp.swd >> 11) & 7, tags = 0;
    for (uint32_t physical = 0; physical < 8; ++physical) {
        uint32_t tag = 3;
        if (fp.ftw & (1u << physical)) {
            const auto* st
                = reinterpret_cast<const uint8_t*>(fp.st_space) + 16 * ((physical - top) & 7);
            uint32_t exponent = (st[9] & 0x7f) << 8 | st[8];
            bool integer_bit = st[7] & 0x80;
            bool mantissa_zero = true;
            for (int i = 0; i < 8; ++i)
                mantissa_zero = mantissa_zero && st[i] == 0;
            tag = exponent == 0x7fff ? 2
                : exponent == 0      ? (mantissa_zero ? 1 : 2)
                : integer_bit        ? 0
                                     : 2;
        }
        tags |= tag << (2 * physical);
    }
    return tags;
}

// The debug registers' place in the tracer's view of the tracee's user area.
constexpr size_t debug_register_offset(int number)
{
    return offsetof(struct user, u_debugreg) + sizeof(unsigned long) * size_t(number);
}

// The screenshot is written on the kernel thread, so the path must not be
// able to hold it: a pipe nobody reads, or a device, would block every
// guest. Only a regular file is written, opened without waiting.
Expected<void> write_screenshot(const std::string& path, const ws::Image& screen)
{
    auto bytes = automation::encode_png(screen);
    if (!bytes)
        return bytes.error();
    int fd = open(
        path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return Error::from_errno(errno);
    struct stat st { };
    std::optional<Error> failed;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        failed = Error::because("not a regular file");
    for (size_t done = 0; !failed && done < bytes->size();) {
        ssize_t n = write(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = Error::from_errno(n < 0 ? errno : ENOSPC);
            break;
        }
        done += size_t(n);
    }
    close(fd);
    if (failed)
        return *failed;
    return {};
}

std::string hex_number(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string hex_text(std::string_view text)
{
    std::string out;
    append_hex(out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return out;
}

// Text as XML character data and attribute values: guests name their programs.
std::string xml_escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            if (uint8_t(c) >= 0x20 && c != 0x7f)
                out.push_back(c);
        }
    }
    return out;
}

std::string program_name(const Process& p)
{
    return p.arguments.empty() ? "?" : p.arguments[0];
}

} // namespace

GuestPid GdbStub::target_pid() const
{
    return m_settings.pid ? m_settings.pid : m_kernel.first_pid();
}

Process* GdbStub::process_of(GuestPid pid)
{
    Process* p = m_kernel.process(pid);
    return p && p->is_alive() ? p : nullptr;
}

GdbStub::Inferior* GdbStub::inferior(const Process& p)
{
    auto found = m_inferiors.find(p.pid);
    if (found != m_inferiors.end())
        return &found->second;
    // The target, awaited before it existed, is attached at its first hook.
    if (m_target_awaited && p.pid == target_pid() && p.is_alive()) {
        Inferior& created = attach(p.pid, *m_target_awaited);
        m_target_awaited.reset();
        return &created;
    }
    return nullptr;
}

GdbStub::Inferior& GdbStub::attach(GuestPid pid, std::string reply)
{
    if (pid == target_pid())
        m_target_awaited.reset(); // attached as anything else is
    Inferior& created = m_inferiors[pid];
    created.stop_wanted = true;
    created.wanted_reply = std::move(reply);
    if (!m_current || !m_inferiors.contains(m_current))
        m_current = pid;
    return created;
}

std::string GdbStub::thread_field(GuestPid pid) const
{
    std::string number = hex_number(uint32_t(pid));
    return m_multiprocess ? "thread:p" + number + "." + number + ";" : "thread:" + number + ";";
}

std::string GdbStub::stop_reply(GuestPid pid, int linux_signal, std::string_view reason) const
{
    return "T" + hex_byte(uint8_t(gdb_signal_from_linux(linux_signal))) + std::string(reason)
        + thread_field(pid);
}

// --- Hooks --------------------------------------------------------------

bool GdbStub::holds_resume(Process& p, int signal)
{
    Inferior* in = inferior(p);
    if (!in)
        return false;
    if (in->step != Step::None) {
        // The stepped instruction was a call, now answered.
        if (!finish_step(p, *in))
            return false;
        hold(p.pid, *in, signal);
        report_stop(p.pid, *in, stop_reply(p.pid, SIGTRAP));
        return true;
    }
    if (in->stop_wanted) {
        in->stop_wanted = false;
        hold(p.pid, *in, signal);
        report_stop(p.pid, *in, in->wanted_reply);
        return true;
    }
    if (in->held) {
        // Held while the kernel kept it in a call: that call is answered now.
        in->pending_resume = signal;
        return true;
    }
    return false;
}

bool GdbStub::claims_signal_stop(Process& p, int signal)
{
    if (signal == SIGTRAP && m_stale_watches.contains(p.pid) && clear_stale_watches(p))
        return true;
    Inferior* in = inferior(p);
    if (!in || m_passing_signal || p.reissuing() || p.phase() == Process::Phase::Starting)
        return false;
    if (signal == SIGSTOP) {
        if (in->stop_wanted) {
            // The stop an interruption sent: it is taken, never delivered.
            in->stop_wanted = false;
            if (in->step != Step::None)
                finish_step(p, *in);
            hold(p.pid, *in, 0);
            report_stop(p.pid, *in, in->wanted_reply);
            return true;
        }
        if (in->step != Step::None) {
            // A late one from an interruption already served: step on.
            ptrace(PTRACE_SYSEMU_SINGLESTEP, p.linux_pid, nullptr, nullptr);
            return true;
        }
        return false;
    }
    if (signal == SIGTRAP) {
        if (auto watched = watch_hit(p, *in)) {
            if (in->step != Step::None)
                finish_step(p, *in);
            hold(p.pid, *in, 0);
            report_stop(p.pid, *in, stop_reply(p.pid, SIGTRAP, *watched));
            return true;
        }
        Registers registers;
        if (ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw) < 0)
            return false;
        siginfo_t info {};
        ptrace(PTRACE_GETSIGINFO, p.linux_pid, nullptr, &info);
        uint32_t trap_address = registers.eip() - 1;
        // While stepping only int3 itself (SI_KERNEL) means a breakpoint: a
        // step's trap may well end right after one.
        bool from_int3 = in->step == Step::None || info.si_code == SI_KERNEL;
        if (from_int3 && in->breakpoints.contains(trap_address)) {
            if (in->step != Step::None)
                finish_step(p, *in);
            registers.raw.rip = trap_address;
            ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw);
            hold(p.pid, *in, 0);
            report_stop(p.pid, *in, stop_reply(p.pid, SIGTRAP, "swbreak:;"));
            return true;
        }
        if (in->step != Step::None) {
            if (finish_step(p, *in)) {
                hold(p.pid, *in, 0);
                report_stop(p.pid, *in, stop_reply(p.pid, SIGTRAP));
            } else {
                m_kernel.resume(p, 0);
            }
            return true;
        }
    }
    if (!m_connection)
        return false;
    if (in->step != Step::None)
        finish_step(p, *in);
    in->claimed_signal = signal;
    hold(p.pid, *in, std::nullopt);
    report_stop(p.pid, *in, stop_reply(p.pid, signal));
    return true;
}

void GdbStub::process_forked(Process& parent, Process& child)
{
    Inferior* in = inferior(parent);
    if (!in)
        return;
    if (m_connection && m_fork_events) {
        // The client is told of the fork once both are held; the child has
        // its parent's memory, int3s included, as the client expects.
        Inferior& followed = m_inferiors[child.pid];
        followed.breakpoints = in->breakpoints;
        followed.stop_wanted = true;
        in = &m_inferiors.at(parent.pid);
        in->stop_wanted = true;
        in->wanted_reply = stop_reply(parent.pid, SIGTRAP,
            "fork:p" + hex_number(uint32_t(child.pid)) + "." + hex_number(uint32_t(child.pid))
                + ";");
        in->fork_child = child.pid;
        return;
    }
    // Not followed: the child's copy of the int3s goes.
    for (auto [address, original] : in->breakpoints)
        child.memory().write_past_protection(address, std::as_bytes(std::span(&original, 1)));
}

void GdbStub::process_exec(Process& p)
{
    Inferior* in = inferior(p);
    if (!in)
        return;
    // Breakpoints went with the old program; so did the debug registers.
    in->breakpoints.clear();
    in->watches = {};
    if (m_connection && m_exec_events && p.phase() != Process::Phase::Starting) {
        in->stop_wanted = true;
        in->wanted_reply = stop_reply(p.pid, SIGTRAP, "exec:" + hex_text(program_name(p)) + ";");
    }
}

void GdbStub::process_exited(Process& p)
{
    m_stale_watches.erase(p.pid);
    auto found = m_inferiors.find(p.pid);
    if (found == m_inferiors.end())
        return;
    bool killed = found->second.killed;
    m_inferiors.erase(found);
    std::erase_if(m_unreported, [&](auto& stop) { return stop.first == p.pid; });
    for (auto& [pid, other] : m_inferiors) {
        if (other.fork_child == p.pid) {
            // A child gone before it was held: its fork is told all the same.
            other.fork_child = 0;
            if (other.held && !other.fork_reply.empty())
                report_stop(pid, other, std::exchange(other.fork_reply, {}));
        }
    }
    if (m_current == p.pid)
        m_current = m_inferiors.empty() ? 0 : m_inferiors.begin()->first;
    int status = p.wait_status;
    std::string reply = (status & 0x7f)
        ? "X" + hex_byte(uint8_t(gdb_signal_from_linux(status & 0x7f)))
        : "W" + hex_byte(uint8_t((status >> 8) & 0xff));
    if (m_multiprocess)
        reply += ";process:" + hex_number(uint32_t(p.pid));
    m_exit_reply = reply;
    if (killed || !m_connection)
        return;
    if (m_reply_owed) {
        m_reply_owed = false;
        send(reply);
        for (auto& [other_pid, other] : m_inferiors)
            if (!other.held && !other.stop_wanted)
                request_stop(other_pid, other, "");
    } else {
        m_unreported.emplace_back(p.pid, reply);
    }
}

// --- Holding and resuming -------------------------------------------------

void GdbStub::hold(GuestPid pid, Inferior& in, std::optional<int> resume_signal)
{
    in.held = true;
    in.pending_resume = resume_signal;
    // A fork is reported once its child is held as well.
    for (auto& [parent_pid, parent] : m_inferiors) {
        if (parent.fork_child == pid && parent.held && !parent.fork_reply.empty()) {
            parent.fork_child = 0;
            report_stop(parent_pid, parent, std::exchange(parent.fork_reply, {}));
        }
    }
}

void GdbStub::report_stop(GuestPid pid, Inferior& in, std::string reply)
{
    if (reply.empty())
        return; // held for the client's sake, nothing to tell
    if (in.fork_child) {
        auto child = m_inferiors.find(in.fork_child);
        if (child != m_inferiors.end() && !child->second.held) {
            in.fork_reply = std::move(reply);
            return;
        }
        in.fork_child = 0;
    }
    in.last_stop = reply;
    if (!m_reply_owed || !m_connection) {
        m_unreported.emplace_back(pid, std::move(reply));
        return;
    }
    m_reply_owed = false;
    m_current = pid;
    send(std::move(reply));
    // All-stop: once the client hears of one stop, every process it debugs
    // is stopped; the others are held without a word.
    for (auto& [other_pid, other] : m_inferiors)
        if (other_pid != pid && !other.held && !other.stop_wanted)
            request_stop(other_pid, other, "");
}

void GdbStub::request_stop(GuestPid pid, Inferior& in, std::string reply)
{
    if (in.held)
        return;
    in.wanted_reply = std::move(reply);
    in.stop_wanted = true; // one still to start is held at its first resume
    Process* p = process_of(pid);
    if (!p)
        return;
    if (p->is_waiting()) {
        // In a call the kernel keeps it in: it is stopped already.
        in.stop_wanted = false;
        if (in.step != Step::None)
            finish_step(*p, in);
        hold(pid, in, std::nullopt);
        report_stop(pid, in, in.wanted_reply);
    } else if (p->runs() || p->phase() == Process::Phase::Reissuing) {
        // Stopped at its next resume, or by this signal if it runs on.
        kill(p->linux_pid, SIGSTOP);
    }
}

void GdbStub::release(Process& p, Inferior& in, bool step, int linux_signal)
{
    in.held = false;
    if (in.claimed_signal) {
        in.claimed_signal = 0;
        if (linux_signal) {
            // Passed on: the kernel acts on it as it would have.
            m_passing_signal = true;
            m_kernel.handle_signal_stop(p, linux_signal);
            m_passing_signal = false;
            return;
        }
        in.pending_resume = 0; // the client dropped it
    }
    if (in.pending_resume) {
        int signal = linux_signal ? linux_signal : *in.pending_resume;
        in.pending_resume.reset();
        run(p, in, step, signal);
    } else if (step) {
        // Still in a call: the step ends when the call is answered.
        in.stop_wanted = true;
        in.wanted_reply = stop_reply(p.pid, SIGTRAP);
    }
}

void GdbStub::run(Process& p, Inferior& in, bool step, int linux_signal)
{
    Registers registers;
    ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw);
    auto lifted = in.breakpoints.find(registers.eip());
    if (!step && lifted == in.breakpoints.end()) {
        m_kernel.resume(p, linux_signal);
        return;
    }
    // Off a breakpoint: its own byte for one step, then the int3 again.
    in.step = step ? Step::User : Step::Silent;
    in.step_lifted = lifted != in.breakpoints.end();
    if (in.step_lifted) {
        in.step_from = lifted->first;
        p.memory().write_past_protection(
            lifted->first, std::as_bytes(std::span(&lifted->second, 1)));
    }
    if (p.at_seccomp_stop()) {
        // As Kernel::resume does: Linux must still skip the call it stopped.
        registers.raw.orig_rax = uint64_t(-1);
        ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw);
        p.enter(TrapStep::None);
    }
    m_kernel.raise_held_signals(p);
    // Under either trap mode a step onto int 0x80 stops at the call's
    // entry, which the kernel serves as any other.
    ptrace(PTRACE_SYSEMU_SINGLESTEP, p.linux_pid, nullptr,
        reinterpret_cast<void*>(intptr_t(linux_signal)));
}

bool GdbStub::finish_step(Process& p, Inferior& in)
{
    bool user = in.step == Step::User;
    in.step = Step::None;
    if (in.step_lifted && in.breakpoints.contains(in.step_from))
        p.memory().write_past_protection(in.step_from, std::as_bytes(std::span(&int3, 1)));
    in.step_lifted = false;
    return user;
}

void GdbStub::let_go(GuestPid pid, Inferior& in)
{
    in.stop_wanted = false;
    in.fork_child = 0;
    Process* p = process_of(pid);
    if (!p)
        return;
    for (auto [address, original] : in.breakpoints)
        p->memory().write_past_protection(address, std::as_bytes(std::span(&original, 1)));
    in.breakpoints.clear();
    bool watched
        = std::any_of(in.watches.begin(), in.watches.end(), [](auto& w) { return w.type; });
    in.watches = {};
    if (!load_debug_registers(*p, in) && watched)
        m_stale_watches.insert(pid);
    if (in.step == Step::User)
        in.step = Step::Silent;
    if (in.held)
        release(
            *p, in, false, in.claimed_signal); // a signal the client held goes on as it would have
}

// --- The client -----------------------------------------------------------

void GdbStub::connected(uint64_t connection)
{
    m_connection = connection;
    m_reply_owed = false;
    m_unreported.clear();
    m_multiprocess = m_fork_events = m_exec_events = false;
    // The target is attached at once, stopped where it is.
    GuestPid pid = target_pid();
    if (auto found = m_inferiors.find(pid); found != m_inferiors.end()) {
        m_current = pid;
        if (found->second.held) {
            found->second.last_stop = stop_reply(pid, SIGTRAP);
            return;
        }
        found->second.wanted_reply = stop_reply(pid, SIGTRAP);
        request_stop(pid, found->second, found->second.wanted_reply);
    } else if (process_of(pid)) {
        m_current = pid;
        Inferior& in = attach(pid, stop_reply(pid, SIGTRAP));
        in.stop_wanted = false;
        request_stop(pid, in, stop_reply(pid, SIGTRAP));
    } else if (!m_exit_reply) {
        m_target_awaited = stop_reply(pid, SIGTRAP);
    }
    // A stop reported before any client asked is the one it asks for now.
    m_unreported.clear();
}

void GdbStub::disconnected(uint64_t connection)
{
    if (connection != m_connection)
        return;
    m_connection = 0;
    m_reply_owed = false;
    m_target_awaited.reset();
    for (auto& [pid, in] : m_inferiors)
        let_go(pid, in);
    m_inferiors.clear();
    m_unreported.clear();
}

void GdbStub::interrupted(uint64_t connection)
{
    if (connection != m_connection)
        return;
    // One process reports the interruption; the others stop with it.
    for (auto& [pid, in] : m_inferiors) {
        if (!in.held) {
            request_stop(pid, in, stop_reply(pid, SIGINT));
            return;
        }
    }
}

void GdbStub::send(std::string payload)
{
    queue(m_connection, frame(payload));
}

void GdbStub::resume(const command::Resume& resume)
{
    // A stop the client has not heard of yet is its answer first.
    for (auto stop = m_unreported.begin(); stop != m_unreported.end(); ++stop) {
        auto [pid, reply] = *stop;
        m_unreported.erase(stop);
        m_current = pid;
        send(reply);
        return;
    }
    std::vector<std::pair<GuestPid, const command::ResumeAction*>> chosen;
    for (auto& [pid, in] : m_inferiors) {
        for (auto& action : resume.actions) {
            bool current_only = action.thread.pid == ThreadId::any;
            if (current_only ? pid == m_current : action.thread.matches(pid)) {
                if (in.held)
                    chosen.emplace_back(pid, &action);
                break;
            }
        }
    }
    if (chosen.empty()) {
        send(m_exit_reply && m_inferiors.empty() ? *m_exit_reply : "E01");
        return;
    }
    m_reply_owed = true;
    for (auto [pid, action] : chosen) {
        auto found = m_inferiors.find(pid);
        Process* p = process_of(pid);
        if (found == m_inferiors.end() || !p)
            continue; // ended meanwhile: its exit was told
        release(*p, found->second, action->step, linux_signal_from_gdb(action->gdb_signal));
    }
}

// Packets about whole processes: attaching, detaching, ending, choosing.
bool GdbStub::handle_process_command(const Command& command)
{
    using namespace gdb::command;
    if (auto* attach_to = std::get_if<Attach>(&command)) {
        Process* p = process_of(attach_to->pid);
        if (!p || m_inferiors.contains(attach_to->pid)) {
            send("E01");
            return true;
        }
        // Attached where it is: no signal to pass on, and its stop is the reply.
        Inferior& in = attach(attach_to->pid, "");
        in.stop_wanted = false;
        m_current = attach_to->pid;
        m_reply_owed = true;
        request_stop(attach_to->pid, in, stop_reply(attach_to->pid, 0));
        return true;
    }
    if (auto* detach = std::get_if<Detach>(&command)) {
        bool any = false;
        for (auto it = m_inferiors.begin(); it != m_inferiors.end();) {
            if (detach->pid == ThreadId::all || it->first == detach->pid) {
                any = true;
                let_go(it->first, it->second);
                std::erase_if(m_unreported, [&](auto& stop) { return stop.first == it->first; });
                it = m_inferiors.erase(it);
            } else {
                ++it;
            }
        }
        if (!m_inferiors.contains(m_current))
            m_current = m_inferiors.empty() ? 0 : m_inferiors.begin()->first;
        // What a guest no longer debugged does next is not reported.
        send(any || detach->pid == ThreadId::all ? "OK" : "E01");
        return true;
    }
    if (auto* end = std::get_if<Kill>(&command)) {
        bool any = false;
        for (auto& [pid, in] : m_inferiors) {
            Process* p = process_of(pid);
            if (p && (end->pid == ThreadId::all || pid == end->pid)) {
                any = true;
                in.killed = true;
                m_kernel.end_process(*p, SIGKILL, "by the debugger");
            }
        }
        send(any || end->pid == ThreadId::all ? "OK" : "E01");
        return true;
    }
    if (auto* select = std::get_if<SelectThread>(&command)) {
        int pid = select->thread.pid;
        if (pid == ThreadId::all || pid == ThreadId::any) {
            send("OK");
        } else if (m_inferiors.contains(pid)) {
            m_current = pid;
            send("OK");
        } else {
            send("E01");
        }
        return true;
    }
    if (auto* alive = std::get_if<ThreadAlive>(&command)) {
        send(m_inferiors.contains(alive->thread.pid) && process_of(alive->thread.pid) ? "OK"
                                                                                      : "E01");
        return true;
    }
    return false;
}

void GdbStub::handle(uint64_t connection, const Command& command)
{
    using namespace gdb::command;
    if (connection != m_connection)
        return;
    if (auto* supported = std::get_if<Supported>(&command)) {
        m_multiprocess = supported->multiprocess;
        m_fork_events = supported->fork_events;
        m_exec_events = supported->exec_events;
        std::string reply(supported_reply);
        if (m_fork_events)
            reply += ";fork-events+";
        if (m_exec_events)
            reply += ";exec-events+";
        send(reply);
        return;
    }
    if (std::holds_alternative<ThreadList>(command)) {
        std::string reply;
        for (auto& [pid, in] : m_inferiors) {
            std::string number = hex_number(uint32_t(pid));
            reply += (reply.empty() ? "m" : ",")
                + (m_multiprocess ? "p" + number + "." + number : number);
        }
        send(reply.empty() ? "l" : reply);
        return;
    }
    if (std::holds_alternative<CurrentThread>(command)) {
        std::string number = hex_number(uint32_t(m_current));
        send(m_current ? (m_multiprocess ? "QCp" + number + "." + number : "QC" + number) : "");
        return;
    }
    if (auto* asked = std::get_if<Transfer>(&command)) {
        send(transfer(*asked));
        return;
    }
    if (auto* wanted = std::get_if<Monitor>(&command)) {
        monitor(wanted->text);
        return;
    }
    if (handle_process_command(command))
        return;
    auto current = m_inferiors.find(m_current);
    Inferior* in = current == m_inferiors.end() ? nullptr : &current->second;
    Process* p = in ? process_of(m_current) : nullptr;
    // Only a stopped process is looked at or changed.
    bool stopped = p && in->held;
    if (std::holds_alternative<HaltReason>(command)) {
        // A held process's stop, told now: no longer owed.
        auto tell = [&](GuestPid pid, const Inferior& held) {
            std::erase_if(m_unreported, [&](auto& stop) { return stop.first == pid; });
            m_current = pid;
            send(held.last_stop.empty() ? stop_reply(pid, SIGTRAP) : held.last_stop);
        };
        if (stopped) {
            tell(m_current, *in);
            return;
        }
        for (auto& [pid, other] : m_inferiors) {
            if (other.held) {
                tell(pid, other);
                return;
            }
        }
        if (m_inferiors.empty() && !m_target_awaited)
            send(m_exit_reply ? *m_exit_reply : "W00");
        else
            m_reply_owed = true; // the stop the connection asked for comes
        return;
    }
    if (auto* go = std::get_if<Resume>(&command)) {
        resume(*go);
        return;
    }
    if (!stopped) {
        send("E01");
        return;
    }
    std::string reply = "E01";
    if (std::holds_alternative<ReadRegisters>(command)) {
        reply = read_registers(*p);
    } else if (auto* write = std::get_if<WriteRegisters>(&command)) {
        reply = write_registers(*p, write->bytes, -1);
    } else if (auto* read_one = std::get_if<ReadRegister>(&command)) {
        if (read_one->number < register_count) {
            std::string all = read_registers(*p);
            if (all.size() == 2 * register_file_size)
                reply = all.substr(2 * register_offset(int(read_one->number)),
                    2 * register_size(int(read_one->number)));
        }
    } else if (auto* write_one = std::get_if<WriteRegister>(&command)) {
        if (write_one->number < general_count && write_one->value.size() == 4)
            reply = write_registers(*p, write_one->value, int(write_one->number));
    } else if (auto* read = std::get_if<ReadMemory>(&command)) {
        reply = read_memory(*p, *in, read->address, read->length);
    } else if (auto* write_bytes = std::get_if<WriteMemory>(&command)) {
        reply = write_memory(*p, *in, write_bytes->address, write_bytes->data);
    } else if (auto* breakpoint = std::get_if<Breakpoint>(&command)) {
        reply = breakpoint->type == 0 ? change_breakpoint(*p, *in, *breakpoint)
                                      : change_watchpoint(*p, *in, *breakpoint);
    }
    send(reply);
}

std::string GdbStub::transfer(const command::Transfer& asked)
{
    using Object = command::Transfer::Object;
    std::string document;
    if (asked.object == Object::ExecFile) {
        // The program's guest path: the client finds it under its sysroot.
        GuestPid pid = asked.pid == ThreadId::any ? m_current : asked.pid;
        Process* p = process_of(pid);
        if (!p)
            return "E01";
        document = program_name(*p);
    } else if (asked.object == Object::Threads) {
        document = "<threads>\n";
        for (auto& [pid, in] : m_inferiors) {
            Process* p = process_of(pid);
            std::string number = hex_number(uint32_t(pid));
            std::string id = m_multiprocess ? "p" + number + "." + number : number;
            document += "<thread id=\"" + id + "\" core=\"0\" name=\""
                + xml_escaped(p ? program_name(*p) : "?") + "\"/>\n";
        }
        document += "</threads>\n";
    } else {
        document = "<?xml version=\"1.0\"?>\n<osdata type=\"processes\">\n";
        for (GuestPid pid : m_kernel.pids()) {
            Process* p = m_kernel.process(pid);
            if (!p)
                continue;
            document += "<item><column name=\"pid\">" + std::to_string(pid)
                + "</column><column name=\"user\">guest</column><column name=\"command\">"
                + xml_escaped(program_name(*p))
                + "</column><column name=\"cores\">0</column></item>\n";
        }
        document += "</osdata>\n";
    }
    return transfer_piece(document, asked.offset, asked.length);
}

void GdbStub::monitor(const std::string& text)
{
    std::string_view line = text;
    while (!line.empty() && line.back() == ' ')
        line.remove_suffix(1);
    std::string_view verb = line.substr(0, line.find(' '));
    std::string_view rest = verb.size() < line.size() ? line.substr(verb.size() + 1) : "";
    std::string out;
    if (verb == "processes") {
        out = "pid  parent  state              debugged  program\n";
        for (GuestPid pid : m_kernel.pids()) {
            Process* p = m_kernel.process(pid);
            if (!p)
                continue;
            char row[96];
            snprintf(row, sizeof row, "%-4d %-7d %-18s %-9s ", pid, p->parent, p->state_name(),
                !m_inferiors.contains(pid)     ? "no"
                    : m_inferiors.at(pid).held ? "held"
                                               : "runs");
            out += row + program_name(*p) + "\n";
        }
    } else if (verb == "windows") {
        auto windows = m_kernel.windows();
        out = windows.empty() ? "no windows\n" : "id   owner  x,y        size       title\n";
        for (auto& window : windows) {
            char row[96];
            snprintf(row, sizeof row, "%-4d %-6d %-10s %-10s ", window.id, window.owner,
                (std::to_string(window.rect.x) + "," + std::to_string(window.rect.y)).c_str(),
                (std::to_string(window.rect.width) + "x" + std::to_string(window.rect.height))
                    .c_str());
            out += row + window.title + (window.active ? " (active)\n" : "\n");
        }
    } else if (verb == "screenshot") {
        // The path is the user's own, as typed into the debugger: written
        // by the host as it is, relative to spawnhost's folder, never
        // resolved through a guest's root or folder.
        std::string path(rest);
        auto screen = m_kernel.capture_screen();
        if (path.empty() || path.find('\0') != std::string::npos)
            out = "usage: monitor screenshot PATH\n";
        else if (!screen)
            out = "no screen to take\n";
        else if (auto written = write_screenshot(path, *screen); !written)
            out = "cannot write " + path + ": " + written.error().message() + "\n";
        else
            out = "wrote " + path + " (" + std::to_string(screen->width) + "x"
                + std::to_string(screen->height) + ")\n";
    } else {
        out = verb == "help" ? "" : "unknown monitor command; these are known:\n";
        out += "monitor processes        every guest process: pid, parent, state, program\n"
               "monitor windows          every window: id, owner, place, size, title\n"
               "monitor screenshot PATH  the screen as a PNG file at PATH (the host's path)\n"
               "monitor help             this list\n";
    }
    for (auto& packet : console_output(out))
        send(std::move(packet));
    send("OK");
}

std::string GdbStub::read_registers(Process& p)
{
    Registers registers;
    user_fpregs_struct fp {};
    if (ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw) < 0
        || ptrace(PTRACE_GETFPREGS, p.linux_pid, nullptr, &fp) < 0)
        return "E01";
    if (p.is_waiting()) {
        // Waiting in a call: shown at its int 0x80 with the call's number in
        // eax, so a backtrace and x/i show the call the guest waits in.
        uint8_t trap[2] {};
        if (p.memory().read(registers.eip() - 2, std::as_writable_bytes(std::span(trap)))
            && trap[0] == 0xCD && trap[1] == 0x80) {
            registers.raw.rip = registers.eip() - 2;
            registers.raw.rax = registers.raw.orig_rax;
        }
    }
    std::vector<uint8_t> file;
    file.reserve(register_file_size);
    for (int i = 0; i < general_count; ++i)
        put32(file, uint32_t(*general_register(registers.raw, i)));
    const auto* st = reinterpret_cast<const uint8_t*>(fp.st_space);
    for (int i = 0; i < 8; ++i)
        file.insert(file.end(), st + 16 * i, st + 16 * i + 10);
    put32(file, fp.cwd);
    put32(file, fp.swd);
    put32(file, full_tag_word(fp));
    put32(file, uint32_t(fp.rip >> 32) & 0xffff); // fiseg
    put32(file, uint32_t(fp.rip)); // fioff
    put32(file, uint32_t(fp.rdp >> 32) & 0xffff); // foseg
    put32(file, uint32_t(fp.rdp)); // fooff
    put32(file, fp.fop & 0x7ff);
    const auto* xmm = reinterpret_cast<const uint8_t*>(fp.xmm_space);
    file.insert(file.end(), xmm, xmm + 16 * 8);
    put32(file, fp.mxcsr);
    std::string out;
    append_hex(out, file);
    return out;
}

std::string GdbStub::write_registers(Process& p, std::span<const uint8_t> bytes, int only_register)
{
    // Only the general registers, eip and eflags are written: the segment
    // registers keep the guest in 32-bit user mode, and a call the kernel
    // is holding it in would be answered over what was written.
    if (p.is_waiting())
        return "E01";
    if (only_register < 0 && bytes.size() < 4 * general_count)
        return "E01";
    Registers registers;
    if (ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw) < 0)
        return "E01";
    auto value_at = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16
            | uint32_t(bytes[at + 3]) << 24;
    };
    for (int i = 0; i < general_count; ++i) {
        if (only_register >= 0 && i != only_register)
            continue;
        uint32_t value = value_at(only_register >= 0 ? 0 : 4 * size_t(i));
        unsigned long long* slot = general_register(registers.raw, i);
        if (i >= 10) {
            if (value != uint32_t(*slot) && only_register >= 0)
                return "E01";
            continue;
        }
        *slot = value;
    }
    if (ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw) < 0)
        return "E01";
    return "OK";
}

bool GdbStub::in_host_area(const Process& p, uint32_t address, uint32_t length) const
{
    if (!p.host_area)
        return false;
    uint64_t start = address, end = uint64_t(address) + length;
    return start < uint64_t(p.host_area) + HostArea::size && end > p.host_area;
}

std::string GdbStub::read_memory(Process& p, Inferior& in, uint32_t address, uint32_t length)
{
    length = uint32_t(std::min<uint64_t>(length, (uint64_t(1) << 32) - address));
    std::vector<uint8_t> data(length);
    // Page by page, so what can be read up to an unmapped page is answered.
    uint32_t done = 0;
    while (done < length) {
        uint32_t at = address + done;
        uint32_t piece = std::min(length - done, 4096 - (at & 4095));
        if (!p.memory().read(at, std::as_writable_bytes(std::span(data.data() + done, piece))))
            break;
        done += piece;
    }
    if (done == 0 && length > 0)
        return "E01";
    data.resize(done);
    // The client sees the program's own bytes, not the int3s.
    for (auto it = in.breakpoints.lower_bound(address);
         it != in.breakpoints.end() && it->first < uint64_t(address) + done; ++it)
        data[it->first - address] = it->second;
    std::string out;
    append_hex(out, data);
    return out;
}

std::string GdbStub::write_memory(
    Process& p, Inferior& in, uint32_t address, std::span<const uint8_t> data)
{
    if (data.empty())
        return "OK";
    // Writes keep the guest's page protection (no code, no read-only part of
    // the host area), and the host area is out of reach altogether.
    if (in_host_area(p, address, uint32_t(data.size()))
        || uint64_t(address) + data.size() > (uint64_t(1) << 32)
        || !p.memory().write(address, std::as_bytes(data)))
        return "E01";
    for (auto it = in.breakpoints.lower_bound(address);
         it != in.breakpoints.end() && it->first < uint64_t(address) + data.size(); ++it) {
        it->second = data[it->first - address];
        p.memory().write_past_protection(it->first, std::as_bytes(std::span(&int3, 1)));
    }
    return "OK";
}

std::string GdbStub::change_breakpoint(
    Process& p, Inferior& in, const command::Breakpoint& breakpoint)
{
    uint32_t address = breakpoint.address;
    auto existing = in.breakpoints.find(address);
    if (!breakpoint.insert) {
        if (existing != in.breakpoints.end()) {
            p.memory().write_past_protection(
                address, std::as_bytes(std::span(&existing->second, 1)));
            in.breakpoints.erase(existing);
        }
        return "OK";
    }
    if (existing != in.breakpoints.end())
        return "OK";
    constexpr size_t max_breakpoints = 1024;
    uint8_t original = 0;
    if (in.breakpoints.size() >= max_breakpoints || in_host_area(p, address, 1)
        || !p.memory().read(address, std::as_writable_bytes(std::span(&original, 1)))
        || !p.memory().write_past_protection(address, std::as_bytes(std::span(&int3, 1))))
        return "E01";
    in.breakpoints[address] = original;
    return "OK";
}

// Hardware watchpoints: the four debug registers, each watching an aligned
// piece of 1, 2 or 4 bytes. Only writes (Z2) and accesses (Z4): x86 has no
// read-only watch.
std::string GdbStub::change_watchpoint(
    Process& p, Inferior& in, const command::Breakpoint& watchpoint)
{
    if (watchpoint.type != 2 && watchpoint.type != 4)
        return ""; // hardware breakpoints and read watchpoints: not offered
    uint32_t address = watchpoint.address, length = watchpoint.kind;
    auto same = [&](const Watch& w) {
        return w.type == watchpoint.type && w.address == address && w.length == length;
    };
    if (!watchpoint.insert) {
        for (auto& w : in.watches)
            if (same(w))
                w = {};
        return load_debug_registers(p, in) ? "OK" : "E01";
    }
    if (length == 0 || length > 4 * debug_registers
        || uint64_t(address) + length > (uint64_t(1) << 32) || in_host_area(p, address, length))
        return "E01";
    if (std::any_of(in.watches.begin(), in.watches.end(), same))
        return "OK";
    auto saved = in.watches;
    uint32_t at = address, end = address + length;
    for (auto& w : in.watches) {
        if (at == end)
            break;
        if (w.type)
            continue;
        uint32_t size = 4;
        while (size > 1 && (at % size || at + size > end))
            size /= 2;
        w = { address, length, at, size, watchpoint.type };
        at += size;
    }
    if (at != end || !load_debug_registers(p, in)) {
        in.watches = saved;
        load_debug_registers(p, in);
        return "E01";
    }
    return "OK";
}

bool GdbStub::load_debug_registers(Process& p, const Inferior& in)
{
    unsigned long control = 0;
    bool ok = ptrace(PTRACE_POKEUSER, p.linux_pid, debug_register_offset(7), nullptr) == 0;
    for (int i = 0; i < debug_registers; ++i) {
        const Watch& w = in.watches[size_t(i)];
        if (!w.type)
            continue;
        unsigned long kind = w.type == 2 ? 1 : 3; // writes, or reads and writes
        unsigned long size = w.piece_length == 1 ? 0 : w.piece_length == 2 ? 1 : 3;
        control |= 1ul << (2 * i) | (kind | size << 2) << (16 + 4 * i);
        ok = ok
            && ptrace(PTRACE_POKEUSER, p.linux_pid, debug_register_offset(i),
                   reinterpret_cast<void*>(uintptr_t(w.piece)))
                == 0;
    }
    ok = ok
        && ptrace(PTRACE_POKEUSER, p.linux_pid, debug_register_offset(7),
               reinterpret_cast<void*>(control))
            == 0;
    if (ok)
        m_stale_watches.erase(p.pid);
    return ok;
}

bool GdbStub::clear_stale_watches(Process& p)
{
    errno = 0;
    long status = ptrace(PTRACE_PEEKUSER, p.linux_pid, debug_register_offset(6), nullptr);
    if (errno || ptrace(PTRACE_POKEUSER, p.linux_pid, debug_register_offset(7), nullptr) != 0)
        return false;
    m_stale_watches.erase(p.pid);
    if (!(status & 0xf))
        return false; // a trap of the guest's own
    ptrace(PTRACE_POKEUSER, p.linux_pid, debug_register_offset(6), nullptr);
    m_kernel.resume(p, 0);
    return true;
}

// A trap a debug register raised: the stop reason to report, and the status
// register cleared for the next one.
std::optional<std::string> GdbStub::watch_hit(Process& p, const Inferior& in)
{
    if (std::none_of(in.watches.begin(), in.watches.end(), [](auto& w) { return w.type != 0; }))
        return std::nullopt;
    errno = 0;
    long status = ptrace(PTRACE_PEEKUSER, p.linux_pid, debug_register_offset(6), nullptr);
    if (errno)
        return std::nullopt;
    for (int i = 0; i < debug_registers; ++i) {
        const Watch& w = in.watches[size_t(i)];
        if (w.type && (status & (1l << i))) {
            ptrace(PTRACE_POKEUSER, p.linux_pid, debug_register_offset(6), nullptr);
            return std::string(w.type == 2 ? "watch:" : "awatch:") + hex_number(w.address) + ";";
        }
    }
    return std::nullopt;
}

} // namespace spawn::kernel
