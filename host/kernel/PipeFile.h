#pragma once

// A pipe between guests, held by the host: a bounded buffer of bytes
// between a read end and a write end, each an open file of its own (shared
// across dup2 and fork like any other). Nothing of Linux stands behind it,
// so no operation can make the kernel thread wait:
// - a read takes what is there; with nothing there it answers 11 "Try
//   again" while a write end is open (wait for it in select) and 0 once
//   every write end is closed;
// - a write puts what fits (a write of up to SPAWN_PIPE_ATOMIC bytes goes
//   in whole or not at all); with no room the guest waits in its call, as
//   for output with no room, unless the end is non-blocking (11); with no
//   read end left it answers 32 "Broken pipe".
// Every change a waiting guest could see (bytes in, bytes out, an end
// closed) is told through `changed`, which the kernel turns into a look at
// the selects and writes waiting.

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
    PipeEnd(std::shared_ptr<PipeBuffer> buffer, int flags);
    ~PipeEnd() override;

    CallAnswer read(DeviceContext&, GuestAddress buffer, uint32_t count) override;
    CallAnswer write(DeviceContext&, std::span<const std::byte> bytes) override;
    bool is_terminal() const override { return false; }
    Readiness readiness(DeviceContext&, bool want_read, bool want_write) const override;

private:
    std::shared_ptr<PipeBuffer> m_buffer;
};

} // namespace spawn::kernel
