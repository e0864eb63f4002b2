#pragma once

// The debugger stub: serves the debugger's remote serial protocol, extended
// and multiprocess, on a loopback port: any guest process may be attached,
// the target (first program or --gdb-pid) at once. A socket thread reads
// packets (GdbPackets.h) and posts them to the kernel thread, which alone
// makes ptrace requests: it holds the target where the kernel would have
// resumed it, reads and writes its registers and memory, plants int3
// breakpoints and steps. Replies go back through a queue the socket thread
// writes, so a client that stops reading never stalls the kernel thread.

#include "GdbPackets.h"
#include "common/Expected.h"
#include "kernel/Debugger.h"
#include "kernel/trap/Registers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace spawn::kernel {

class GdbStub final : public Debugger {
public:
    GdbStub(DebugTarget&, GdbSettings);
    ~GdbStub();
    GdbStub(const GdbStub&) = delete;
    GdbStub& operator=(const GdbStub&) = delete;

    // Listens on 127.0.0.1 and starts the socket thread.
    Expected<void> start();
    int port() const { return m_port; }

    // Hooks in the kernel's stop handling, on the kernel thread.
    // Kernel::resume: true when the stub keeps the process stopped instead.
    bool holds_resume(Process&, int signal) override;
    // A signal stop: true when the stub took it (a breakpoint, a step, a
    // watchpoint, or a signal the client is told of); the kernel then leaves
    // the stop alone.
    bool claims_signal_stop(Process&, int signal) override;
    void process_forked(Process& parent, Process& child) override;
    void process_exec(Process&) override;
    void process_exited(Process&) override;

private:
    enum class Step { None, User, Silent }; // Silent: over a breakpoint, then on
    // A debug register watching an aligned piece of a watchpoint.
    struct Watch {
        uint32_t address = 0, length = 0; // the watchpoint as the client set it
        uint32_t piece = 0, piece_length = 0; // what this register covers
        uint32_t type = 0; // 2: writes, 4: reads and writes; 0: free
    };
    static constexpr int debug_registers = 4;

    // A process the client debugs (an inferior), and how it is held.
    struct Inferior {
        std::map<uint32_t, uint8_t> breakpoints; // address -> the byte int3 replaced
        std::array<Watch, debug_registers> watches {};
        bool held = false;
        std::optional<int> pending_resume; // the signal the kernel meant to resume with
        int claimed_signal = 0; // held at this signal's stop, not acted on yet
        bool stop_wanted = false;
        std::string wanted_reply; // what the wanted stop reports; empty: nothing
        Step step = Step::None;
        uint32_t step_from = 0; // a breakpoint lifted for the step, else none
        bool step_lifted = false;
        bool killed = false; // ended by the client, which is told nothing more
        std::string last_stop;
        GuestPid fork_child = 0; // its fork is reported once that child is held too
        std::string fork_reply;
    };

    // The kernel thread's side.
    GuestPid target_pid() const;
    Inferior* inferior(const Process&);
    Process* process_of(GuestPid);
    Inferior& attach(GuestPid, std::string reply);
    void connected(uint64_t connection);
    void disconnected(uint64_t connection);
    void interrupted(uint64_t connection);
    void handle(uint64_t connection, const gdb::Command&);
    bool handle_process_command(const gdb::Command&);
    void resume(const gdb::command::Resume&);
    void monitor(const std::string& text);
    std::string transfer(const gdb::command::Transfer&);
    void send(std::string payload);
    std::string thread_field(GuestPid) const;
    std::string stop_reply(GuestPid, int linux_signal, std::string_view reason = {}) const;
    void hold(GuestPid, Inferior&, std::optional<int> resume_signal);
    void report_stop(GuestPid, Inferior&, std::string reply);
    void request_stop(GuestPid, Inferior&, std::string reply);
    void release(Process&, Inferior&, bool step, int linux_signal);
    void run(Process&, Inferior&, bool step, int linux_signal);
    bool finish_step(Process&, Inferior&); // true: it was the client's step
    void let_go(GuestPid, Inferior&); // breakpoints and watches out, the process runs
    std::string read_registers(Process&);
    std::string write_registers(Process&, std::span<const uint8_t> bytes, int only_register);
    std::string read_memory(Process&, Inferior&, uint32_t address, uint32_t length);
    std::string write_memory(Process&, Inferior&, uint32_t address, std::span<const uint8_t> data);
    std::string change_breakpoint(Process&, Inferior&, const gdb::command::Breakpoint&);
    std::string change_watchpoint(Process&, Inferior&, const gdb::command::Breakpoint&);
    bool load_debug_registers(Process&, const Inferior&);
    bool clear_stale_watches(Process&); // true: its trap was one of theirs, and it runs on
    std::optional<std::string> watch_hit(Process&, const Inferior&);
    bool in_host_area(const Process&, uint32_t address, uint32_t length) const;

    // The socket thread's side.
    void serve();
    // Parses and posts what the kernel thread has room for; the bytes taken.
    size_t take_bytes(uint64_t connection, std::span<const char> bytes);
    void queue(uint64_t connection, std::string bytes); // any thread
    void wake_socket_thread();

    DebugTarget& m_kernel;
    GdbSettings m_settings;
    int m_port = -1;

    // Kernel thread only.
    std::map<GuestPid, Inferior> m_inferiors;
    // The target is to be held at its first hook (not there yet): with what reply.
    std::optional<std::string> m_target_awaited;
    GuestPid m_current = 0; // the process register and memory packets act on
    bool m_passing_signal = false; // the kernel acts on a signal the client passed
    uint64_t m_connection = 0; // 0: no client
    bool m_reply_owed = false; // the client waits for a stop reply
    std::vector<std::pair<GuestPid, std::string>> m_unreported; // stops the client is still owed
    std::optional<std::string> m_exit_reply; // the last inferior's end
    // Let go while running, where the debug registers cannot be written:
    // they are cleared at its next debug trap, which is not the guest's.
    std::set<GuestPid> m_stale_watches;
    bool m_multiprocess = false, m_fork_events = false, m_exec_events = false;

    // Socket thread only.
    gdb::PacketReader m_reader;
    bool m_no_ack = false;

    // Between the threads.
    std::mutex m_out_lock;
    std::vector<std::pair<uint64_t, std::string>> m_out_queue;
    std::atomic<int> m_in_flight { 0 }; // packets posted, not yet handled
    std::atomic<bool> m_stopping { false };
    int m_listen_fd = -1;
    int m_wake_fd = -1;
    std::thread m_thread;
};

} // namespace spawn::kernel
