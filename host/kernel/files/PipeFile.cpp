#include "PipeFile.h"

#include "abi/terminal_calls.h"
#include "kernel/calls/LinuxErrors.h"
#include "kernel/process/Process.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace spawn::kernel {

PipeBuffer::PipeBuffer(std::function<void()> changed)
    : m_bytes(SPAWN_PIPE_CAPACITY)
    , m_changed(std::move(changed))
{
}

void PipeBuffer::put(std::span<const std::byte> bytes)
{
    size_t capacity = m_bytes.size();
    for (size_t i = 0; i < bytes.size() && m_size < capacity; ++i)
        m_bytes[(m_start + m_size++) % capacity] = bytes[i];
}

std::vector<std::byte> PipeBuffer::peek(size_t count) const
{
    std::vector<std::byte> out(std::min(count, m_size));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = m_bytes[(m_start + i) % m_bytes.size()];
    return out;
}

void PipeBuffer::drop(size_t count)
{
    count = std::min(count, m_size);
    m_start = (m_start + count) % m_bytes.size();
    m_size -= count;
}

PipeEnd::PipeEnd(std::shared_ptr<PipeBuffer> buffer, int flags, bool terminal)
    : OpenFile(-1, "pipe", flags)
    , m_buffer(std::move(buffer))
    , m_terminal(terminal)
{
    if (is_readable())
        ++m_buffer->readers;
    else
        ++m_buffer->writers;
}

PipeEnd::~PipeEnd()
{
    if (is_readable())
        --m_buffer->readers;
    else
        --m_buffer->writers;
    // A reader waiting on the last writer now sees the end; a writer
    // waiting for room on the last reader, a broken pipe.
    m_buffer->tell_changed();
}

CallAnswer PipeEnd::read(CallContext& context, GuestAddress buffer, uint32_t count)
{
    if (m_buffer->size() == 0)
        return m_buffer->writers > 0 ? CallAnswer::error(E_AGAIN) : CallAnswer::value(0);
    if (count == 0)
        return CallAnswer::value(0);
    // Taken out only once they reached the guest.
    std::vector<std::byte> bytes = m_buffer->peek(count);
    if (!context.process.memory().write(buffer, bytes))
        return CallAnswer::error(E_FAULT);
    m_buffer->drop(bytes.size());
    m_buffer->tell_changed();
    return CallAnswer::value(int32_t(bytes.size()));
}

bool PipeEnd::write_would_wait(uint32_t count) const
{
    // As write() decides below, before anything is copied.
    bool blocking = !(flags() & O_NONBLOCK);
    return blocking && m_buffer->readers > 0 && count > 0
        && m_buffer->room() < std::min<size_t>(count, SPAWN_PIPE_CAPACITY);
}

CallAnswer PipeEnd::write(CallContext&, std::span<const std::byte> bytes)
{
    if (m_buffer->readers == 0)
        return CallAnswer::error(E_PIPE);
    if (bytes.empty())
        return CallAnswer::value(0);
    // A write goes in whole when it can: a blocking one waits for room for
    // all of it (up to the capacity; a larger one is served as a short
    // write), a non-blocking one of up to SPAWN_PIPE_ATOMIC bytes.
    size_t room = m_buffer->room();
    bool blocking = !(flags() & O_NONBLOCK);
    size_t whole = std::min<size_t>(bytes.size(), SPAWN_PIPE_CAPACITY);
    size_t needed = blocking ? whole : (bytes.size() > SPAWN_PIPE_ATOMIC ? 1 : bytes.size());
    if (room < needed)
        return blocking ? CallAnswer::blocked(OutputWait {}) : CallAnswer::error(E_AGAIN);
    size_t taken = std::min(room, bytes.size());
    m_buffer->put(bytes.first(taken));
    m_buffer->tell_changed();
    return CallAnswer::value(int32_t(taken));
}

OpenFile::Readiness PipeEnd::readiness(CallContext&, bool want_read, bool want_write) const
{
    Readiness ready;
    if (is_readable())
        ready.readable = want_read && (m_buffer->size() > 0 || m_buffer->writers == 0);
    else
        ready.writable
            = want_write && (m_buffer->room() >= SPAWN_PIPE_ATOMIC || m_buffer->readers == 0);
    return ready;
}

} // namespace spawn::kernel
