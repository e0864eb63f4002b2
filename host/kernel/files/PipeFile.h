#pragma once

// A pipe between guests, held by the host: a bounded buffer of bytes
// between a read end and a write end, each an open file of its own (shared
// across dup2 and fork like any other). Nothing of Linux stands behind it,
// so no operation can make the kernel thread wait:
// - a read takes what is there; with nothing there it answers 11 "Try
//   again" while a write end is open (wait for it in select) and 0 once
//   every write end is closed;
// - a write goes in whole: with too little room the guest waits in its
//   call, as for output with no room (a write larger than the pipe waits
//   for an empty one and is served short; write_would_wait() lets the
//   caller wait before it copies the bytes). A non-blocking end answers 11
//   instead, and puts part of a write larger than SPAWN_PIPE_ATOMIC bytes.
//   With no read end left a write answers 32 "Broken pipe".
// - a terminal's pipe (SPAWN_PIPE_TERMINAL) answers isatty with 1, so the C
//   library writes a program's output to it line by line, as to a terminal.
// Every change a waiting guest could see (bytes in, bytes out, an end
// closed) is told through `changed` (CallContext::change_notice), which the
// kernel turns into a look at the selects and writes waiting.

#include "OpenFile.h"

#include <functional>
#include <memory>
#include <vector>

namespace spawn::kernel {

class PipeBuffer {
public:
    explicit PipeBuffer(std::function<void()> changed);

    size_t size() const { return m_size; }
    size_t room() const { return m_bytes.size() - m_size; }
    void put(std::span<const std::byte> bytes);
    // Copies up to `count` of the oldest bytes out without taking them.
    std::vector<std::byte> peek(size_t count) const;
    void drop(size_t count);

    int readers = 0, writers = 0; // open ends
    void tell_changed() const
    {
        if (m_changed)
            m_changed();
    }

private:
    std::vector<std::byte> m_bytes; // a ring of SPAWN_PIPE_CAPACITY bytes
    size_t m_start = 0, m_size = 0;
    std::function<void()> m_changed;
};

class PipeEnd final : public OpenFile {
public:
    // `flags`: O_RDONLY or O_WRONLY, with O_NONBLOCK if asked for.
    PipeEnd(std::shared_ptr<PipeBuffer> buffer, int flags, bool terminal);
    ~PipeEnd() override;

    CallAnswer read(CallContext&, GuestAddress buffer, uint32_t count) override;
    CallAnswer write(CallContext&, std::span<const std::byte> bytes) override;
    bool write_would_wait(uint32_t count) const override;
    bool is_terminal() const override { return m_terminal; }
    Readiness readiness(CallContext&, bool want_read, bool want_write) const override;

private:
    std::shared_ptr<PipeBuffer> m_buffer;
    bool m_terminal;
};

} // namespace spawn::kernel
