#pragma once

// The debugger stub: serves the debugger's remote serial protocol on a
// loopback port for one guest process, the target. A socket thread reads
// packets (GdbPackets.h) and posts them to the kernel thread, which alone
// makes ptrace requests: it holds the target where the kernel would have
// resumed it, reads and writes its registers and memory, plants int3
// breakpoints and steps. Replies go back through a queue the socket thread
// writes, so a client that stops reading never stalls the kernel thread.

#include "GdbPackets.h"
#include "kernel/Debugger.h"
#include "kernel/trap/Registers.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
    bool start(std::string* error);
    int port() const { return m_port; }

    // Hooks in the kernel's stop handling, on the kernel thread.
    // Kernel::resume: true when the stub keeps the process stopped instead.
    bool holds_resume(Process&, int signal) override;
    // A signal stop: true when the stub took it (a breakpoint, a step, or a
    // signal the client is told of); the kernel then leaves the stop alone.
    bool claims_signal_stop(Process&, int signal) override;
    void process_forked(Process& parent, Process& child) override;
    void process_exec(Process&) override;
    void process_exited(Process&) override;

private:
    enum class Step { None, User, Silent }; // Silent: over a breakpoint, then on

    // The kernel thread's side.
    Process* target();
    bool is_target(const Process&) const;
    void connected(uint64_t connection);
    void disconnected(uint64_t connection);
    void interrupted(uint64_t connection);
    void handle(uint64_t connection, const gdb::Command&);
    void send(std::string payload);
    void hold(std::optional<int> resume_signal);
    void report_stop(std::string reply);
    void request_stop(std::string reply);
    void release(Process&, bool step, int linux_signal);
    void run(Process&, bool step, int linux_signal);
    bool finish_step(Process&); // true: it was the client's step
    void let_go(); // no client any more: breakpoints out, the target runs
    std::string read_registers(Process&);
    std::string write_registers(Process&, std::span<const uint8_t> bytes, int only_register);
    std::string read_memory(Process&, uint32_t address, uint32_t length);
    std::string write_memory(Process&, uint32_t address, std::span<const uint8_t> data);
    std::string change_breakpoint(Process&, const gdb::command::Breakpoint&);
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
    GuestPid m_target_pid = 0; // resolved at the first hook
    bool m_target_gone = false;
    std::map<uint32_t, uint8_t> m_breakpoints; // address -> the byte int3 replaced
    bool m_held = false;
    std::optional<int> m_pending_resume; // the signal the kernel meant to resume with
    int m_claimed_signal = 0; // held at this signal's stop, not acted on yet
    bool m_stop_wanted = false;
    std::string m_wanted_reply; // what the wanted stop reports
    Step m_step = Step::None;
    uint32_t m_step_from = 0; // a breakpoint lifted for the step, else none
    bool m_step_lifted = false;
    bool m_passing_signal = false; // the kernel acts on a signal the client passed
    uint64_t m_connection = 0; // 0: no client
    bool m_reply_owed = false; // the client waits for a stop reply
    std::string m_last_stop = "S05";
    std::optional<std::string> m_exit_reply;

    // Socket thread only.
    gdb::PacketReader m_reader;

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
