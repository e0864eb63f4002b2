// The debugger stub's target side, on the kernel thread. The target is held
// (left in its ptrace stop) at the points where the kernel would resume it:
// after a call is answered, at its first instruction, at a breakpoint or a
// step's trap, at a signal the client is told of. A step is a
// PTRACE_SYSEMU_SINGLESTEP, so a step onto `int 0x80` stops in the kernel
// as a call like any other and completes when the call is answered.

#include "GdbStub.h"

#include "kernel/process/Process.h"
#include "kernel/trap/HostArea.h"

#include <csignal>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/user.h>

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

std::string stop_reply(int linux_signal, bool breakpoint = false)
{
    return "T" + hex_byte(uint8_t(gdb_signal_from_linux(linux_signal)))
        + (breakpoint ? "swbreak:;" : "");
}

} // namespace

Process* GdbStub::target()
{
    if (m_target_gone)
        return nullptr;
    GuestPid pid = m_settings.pid ? m_settings.pid : m_kernel.first_pid();
    Process* p = m_kernel.process(pid);
    return p && p->is_alive() ? p : nullptr;
}

bool GdbStub::is_target(const Process& p) const
{
    GuestPid pid = m_settings.pid ? m_settings.pid : m_kernel.first_pid();
    return !m_target_gone && p.pid == pid;
}

// --- Hooks --------------------------------------------------------------

bool GdbStub::holds_resume(Process& p, int signal)
{
    if (!is_target(p))
        return false;
    if (m_step != Step::None) {
        // The stepped instruction was a call, now answered.
        if (!finish_step(p))
            return false;
        hold(signal);
        report_stop(stop_reply(SIGTRAP));
        return true;
    }
    if (m_stop_wanted) {
        m_stop_wanted = false;
        hold(signal);
        report_stop(m_wanted_reply);
        return true;
    }
    if (m_held) {
        // Held while the kernel kept it in a call: that call is answered now.
        m_pending_resume = signal;
        return true;
    }
    return false;
}

bool GdbStub::claims_signal_stop(Process& p, int signal)
{
    if (!is_target(p) || m_passing_signal || p.reissuing()
        || p.phase() == Process::Phase::Starting)
        return false;
    if (signal == SIGSTOP) {
        if (m_stop_wanted) {
            // The stop an interruption sent: it is taken, never delivered.
            m_stop_wanted = false;
            if (m_step != Step::None)
                finish_step(p);
            hold(0);
            report_stop(m_wanted_reply);
            return true;
        }
        if (m_step != Step::None) {
            // A late one from an interruption already served: step on.
            ptrace(PTRACE_SYSEMU_SINGLESTEP, p.linux_pid, nullptr, nullptr);
            return true;
        }
        return false;
    }
    if (signal == SIGTRAP) {
        Registers registers;
        if (ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw) < 0)
            return false;
        siginfo_t info {};
        ptrace(PTRACE_GETSIGINFO, p.linux_pid, nullptr, &info);
        uint32_t trap_address = registers.eip() - 1;
        // While stepping only int3 itself (SI_KERNEL) means a breakpoint: a
        // step's trap may well end right after one.
        bool from_int3 = m_step == Step::None || info.si_code == SI_KERNEL;
        if (from_int3 && m_breakpoints.contains(trap_address)) {
            if (m_step != Step::None)
                finish_step(p);
            registers.raw.rip = trap_address;
            ptrace(PTRACE_SETREGS, p.linux_pid, nullptr, &registers.raw);
            hold(0);
            report_stop(stop_reply(SIGTRAP, true));
            return true;
        }
        if (m_step != Step::None) {
            if (finish_step(p)) {
                hold(0);
                report_stop(stop_reply(SIGTRAP));
            } else {
                m_kernel.resume(p, 0);
            }
            return true;
        }
    }
    if (!m_connection)
        return false;
    if (m_step != Step::None)
        finish_step(p);
    m_claimed_signal = signal;
    hold(std::nullopt);
    report_stop(stop_reply(signal));
    return true;
}

void GdbStub::process_forked(Process& parent, Process& child)
{
    if (!is_target(parent))
        return;
    // The child has the parent's memory, int3s included: put its bytes back.
    for (auto [address, original] : m_breakpoints)
        child.memory().write_past_protection(address, std::as_bytes(std::span(&original, 1)));
}

void GdbStub::process_exec(Process& p)
{
    if (is_target(p))
        m_breakpoints.clear(); // they went with the old program
}

void GdbStub::process_exited(Process& p)
{
    if (!is_target(p))
        return;
    int status = p.wait_status;
    m_exit_reply = (status & 0x7f) ? "X" + hex_byte(uint8_t(gdb_signal_from_linux(status & 0x7f)))
                                   : "W" + hex_byte(uint8_t((status >> 8) & 0xff));
    m_target_gone = true;
    m_breakpoints.clear();
    m_held = false;
    m_pending_resume.reset();
    m_claimed_signal = 0;
    m_stop_wanted = false;
    m_step = Step::None;
    if (m_reply_owed && m_connection) {
        m_reply_owed = false;
        send(*m_exit_reply);
    }
}

// --- Holding and resuming -------------------------------------------------

void GdbStub::hold(std::optional<int> resume_signal)
{
    m_held = true;
    m_pending_resume = resume_signal;
}

void GdbStub::report_stop(std::string reply)
{
    m_last_stop = std::move(reply);
    if (m_reply_owed && m_connection) {
        m_reply_owed = false;
        send(m_last_stop);
    }
}

void GdbStub::request_stop(std::string reply)
{
    m_wanted_reply = std::move(reply);
    Process* p = target();
    if (m_held || m_target_gone)
        return;
    m_stop_wanted = true; // a target still to come is held at its first resume
    if (!p)
        return;
    if (p->is_waiting()) {
        // In a call the kernel keeps it in: it is stopped already.
        m_stop_wanted = false;
        if (m_step != Step::None)
            finish_step(*p);
        hold(std::nullopt);
        report_stop(m_wanted_reply);
    } else if (p->runs() || p->phase() == Process::Phase::Reissuing) {
        // Stopped at its next resume, or by this signal if it runs on.
        kill(p->linux_pid, SIGSTOP);
    }
}

void GdbStub::release(Process& p, bool step, int linux_signal)
{
    m_held = false;
    if (m_claimed_signal) {
        m_claimed_signal = 0;
        if (linux_signal) {
            // Passed on: the kernel acts on it as it would have.
            m_passing_signal = true;
            m_kernel.handle_signal_stop(p, linux_signal);
            m_passing_signal = false;
            return;
        }
        m_pending_resume = 0; // the client dropped it
    }
    if (m_pending_resume) {
        int signal = linux_signal ? linux_signal : *m_pending_resume;
        m_pending_resume.reset();
        run(p, step, signal);
    } else if (step) {
        // Still in a call: the step ends when the call is answered.
        m_stop_wanted = true;
        m_wanted_reply = stop_reply(SIGTRAP);
    }
}

void GdbStub::run(Process& p, bool step, int linux_signal)
{
    Registers registers;
    ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw);
    auto lifted = m_breakpoints.find(registers.eip());
    if (!step && lifted == m_breakpoints.end()) {
        m_kernel.resume(p, linux_signal);
        return;
    }
    // Off a breakpoint: its own byte for one step, then the int3 again.
    m_step = step ? Step::User : Step::Silent;
    m_step_lifted = lifted != m_breakpoints.end();
    if (m_step_lifted) {
        m_step_from = lifted->first;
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

bool GdbStub::finish_step(Process& p)
{
    bool user = m_step == Step::User;
    m_step = Step::None;
    if (m_step_lifted && m_breakpoints.contains(m_step_from))
        p.memory().write_past_protection(m_step_from, std::as_bytes(std::span(&int3, 1)));
    m_step_lifted = false;
    return user;
}

void GdbStub::let_go()
{
    m_reply_owed = false;
    m_stop_wanted = false;
    Process* p = target();
    if (!p)
        return;
    for (auto [address, original] : m_breakpoints)
        p->memory().write_past_protection(address, std::as_bytes(std::span(&original, 1)));
    m_breakpoints.clear();
    if (m_step == Step::User)
        m_step = Step::Silent;
    if (m_held)
        release(*p, false, m_claimed_signal); // a signal the client held goes on as it would have
}

// --- The client -----------------------------------------------------------

void GdbStub::connected(uint64_t connection)
{
    m_connection = connection;
    m_reply_owed = false;
    request_stop(stop_reply(SIGTRAP));
}

void GdbStub::disconnected(uint64_t connection)
{
    if (connection != m_connection)
        return;
    m_connection = 0;
    let_go();
}

void GdbStub::interrupted(uint64_t connection)
{
    if (connection != m_connection)
        return;
    request_stop(stop_reply(SIGINT));
}

void GdbStub::send(std::string payload)
{
    queue(m_connection, frame(payload));
}

void GdbStub::handle(uint64_t connection, const Command& command)
{
    using namespace gdb::command;
    if (connection != m_connection)
        return;
    Process* p = target();
    // Only a stopped target is looked at or changed.
    bool stopped = p && m_held;
    if (std::holds_alternative<HaltReason>(command)) {
        if (m_exit_reply)
            send(*m_exit_reply);
        else if (stopped)
            send(m_last_stop);
        else
            m_reply_owed = true; // the stop the connection asked for comes
        return;
    }
    if (auto* resume = std::get_if<Resume>(&command)) {
        if (m_exit_reply) {
            send(*m_exit_reply);
        } else if (!stopped) {
            send("E01");
        } else {
            m_reply_owed = true;
            release(*p, resume->step, linux_signal_from_gdb(resume->gdb_signal));
        }
        return;
    }
    if (std::holds_alternative<Detach>(command)) {
        send("OK");
        m_connection = 0; // what the guest does next is no longer reported
        let_go();
        return;
    }
    if (std::holds_alternative<Kill>(command)) {
        send("OK");
        if (p)
            m_kernel.end_process(*p, SIGKILL, "by the debugger");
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
        reply = read_memory(*p, read->address, read->length);
    } else if (auto* write_bytes = std::get_if<WriteMemory>(&command)) {
        reply = write_memory(*p, write_bytes->address, write_bytes->data);
    } else if (auto* breakpoint = std::get_if<Breakpoint>(&command)) {
        reply = change_breakpoint(*p, *breakpoint);
    }
    send(reply);
}

std::string GdbStub::read_registers(Process& p)
{
    Registers registers;
    user_fpregs_struct fp {};
    if (ptrace(PTRACE_GETREGS, p.linux_pid, nullptr, &registers.raw) < 0
        || ptrace(PTRACE_GETFPREGS, p.linux_pid, nullptr, &fp) < 0)
        return "E01";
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

std::string GdbStub::read_memory(Process& p, uint32_t address, uint32_t length)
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
    for (auto it = m_breakpoints.lower_bound(address);
         it != m_breakpoints.end() && it->first < uint64_t(address) + done; ++it)
        data[it->first - address] = it->second;
    std::string out;
    append_hex(out, data);
    return out;
}

std::string GdbStub::write_memory(Process& p, uint32_t address, std::span<const uint8_t> data)
{
    if (data.empty())
        return "OK";
    // Writes keep the guest's page protection (no code, no read-only part of
    // the host area), and the host area is out of reach altogether.
    if (in_host_area(p, address, uint32_t(data.size()))
        || uint64_t(address) + data.size() > (uint64_t(1) << 32)
        || !p.memory().write(address, std::as_bytes(data)))
        return "E01";
    for (auto it = m_breakpoints.lower_bound(address);
         it != m_breakpoints.end() && it->first < uint64_t(address) + data.size(); ++it) {
        it->second = data[it->first - address];
        p.memory().write_past_protection(it->first, std::as_bytes(std::span(&int3, 1)));
    }
    return "OK";
}

std::string GdbStub::change_breakpoint(Process& p, const command::Breakpoint& breakpoint)
{
    if (breakpoint.type != 0)
        return ""; // hardware breakpoints and watchpoints: not supported
    uint32_t address = breakpoint.address;
    auto existing = m_breakpoints.find(address);
    if (!breakpoint.insert) {
        if (existing != m_breakpoints.end()) {
            p.memory().write_past_protection(
                address, std::as_bytes(std::span(&existing->second, 1)));
            m_breakpoints.erase(existing);
        }
        return "OK";
    }
    if (existing != m_breakpoints.end())
        return "OK";
    constexpr size_t max_breakpoints = 1024;
    uint8_t original = 0;
    if (m_breakpoints.size() >= max_breakpoints || in_host_area(p, address, 1)
        || !p.memory().read(address, std::as_writable_bytes(std::span(&original, 1)))
        || !p.memory().write_past_protection(address, std::as_bytes(std::span(&int3, 1))))
        return "E01";
    m_breakpoints[address] = original;
    return "OK";
}

} // namespace spawn::kernel
