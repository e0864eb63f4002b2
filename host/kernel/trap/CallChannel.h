#pragma once

// The call channel (--trap=patch): one page shared between the host and one
// guest only, through which the call stub forwards the calls the host serves
// without a trap. It sits at the same fixed address in every program, right
// after the call stub, is mapped "don't fork" (a fork child is given its own)
// and goes with the program at exec.
//
// One call at a time:
//   guest: if host_asleep, trap instead (the trap wakes the host)
//   guest: busy = 1; number and arguments; state = 1 (a locked exchange);
//          if host_asleep now, take the call back (state 1 -> 0, unless the
//          host took it first) and trap
//   host:  takes it (state 1 -> 2), reads number and arguments once, and
//          serves the call like a trapped one (it may wait, as select does)
//   host:  result; state = 0; if guest_asleep, futex wake on state
//   guest: spins a bounded while on state, then sleeps in futex wait on it;
//          takes the result; busy = 0
// The host sets host_asleep on every channel before it sleeps in waitpid,
// then looks at every state once more: with a full fence on both sides,
// either it sees the call or the guest sees that it sleeps.
// `busy` is the guest's alone: a signal handler that interrupts the stub and
// makes a call of its own finds it set and takes the trap instead. The host
// never reads it, nor trusts anything else here: each field is read once,
// and the number and arguments are checked as registers are.
//
//   if (auto call = channel.take()) { ...serve *call...; channel.answer(result); }

#include "kernel/process/GuestMemory.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace spawn::kernel {

struct ChannelLayout {
    static constexpr GuestAddress address = 0x3ff01000;
    static constexpr uint32_t size = 4096;
    static constexpr uint32_t state = 0; // 0: no call, 1: posted, 2: taken by the host
    static constexpr uint32_t number = 4;
    static constexpr uint32_t arg1 = 8; // edx
    static constexpr uint32_t arg2 = 12; // ecx
    static constexpr uint32_t arg3 = 16; // ebx
    static constexpr uint32_t result = 20;
    static constexpr uint32_t busy = 24;
    static constexpr uint32_t guest_asleep = 28;
    static constexpr uint32_t fell_back = 32; // the stub trapped because the host slept
    // How many times the stub looks for its answer before it sleeps: many
    // beside the host, once on its processor (where spinning keeps the
    // host from answering).
    static constexpr uint32_t spins = 36;
    static constexpr uint32_t host_asleep = 64; // its own cache line: the host writes it
};

struct ForwardedCall {
    uint32_t number, arg1, arg2, arg3;
};

class CallChannel {
public:
    // Makes the page (an anonymous shared-memory file) and maps it in the
    // host; valid() tells whether that worked.
    CallChannel();
    ~CallChannel();
    CallChannel(const CallChannel&) = delete;
    CallChannel& operator=(const CallChannel&) = delete;

    bool valid() const { return m_page != nullptr; }
    // The file to map into the guest; closed once it is (the mappings keep
    // the page).
    int fd() const { return m_fd; }
    void close_fd();

    bool posted() const;
    // The posted call, each field read once; none if the guest took it back.
    std::optional<ForwardedCall> take();
    // Answers the call taken, waking the guest if it sleeps.
    void answer(int32_t result);
    void set_host_asleep(bool asleep);
    void set_spins(uint32_t spins);
    // Whether the guest's last trap was a call it found the host asleep for
    // (read and cleared; guest-written, it only decides where the guest runs).
    bool take_fell_back();

    // A fork made from a signal handler that interrupted the stub: the
    // child returns into the stub's wait and needs a channel of its own
    // holding what its parent's held. The answer in hand, if the stub is
    // busy (read once, guest-written: it only ever reaches the child).
    std::optional<int32_t> answer_in_hand() const;
    // Makes this (new) channel the one such a child waits on: answered with
    // `result`, the stub still busy.
    void hand_over(int32_t result);

private:
    std::atomic_ref<uint32_t> word(uint32_t offset) const;

    int m_fd = -1;
    void* m_page = nullptr;
};

} // namespace spawn::kernel
