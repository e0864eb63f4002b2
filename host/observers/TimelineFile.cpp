/*
 * Builds one JSON document from events: the caller's thread gathers them in m_buffer without a
 * lock, and full buffers move through a mutex-guarded queue to one thread that does the writing.
 * The event cap, a write error or a full queue sets the stop reason, which add() reports so that
 * the caller ends recording with stop(). finish() queues the closing brackets as the last chunk,
 * joins the thread, and only then closes the descriptor and reports the first error.
 */
#include "TimelineFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace spawn::kernel {

namespace {

constexpr std::string_view head = "{\"displayTimeUnit\":\"ns\",\"otherData\":{\"producer\":"
                                  "\"spawnhost --timeline\"},\"traceEvents\":[\n";
constexpr std::string_view tail = "\n]}\n";

} // namespace

void append_json_string(std::string& out, std::string_view bytes)
{
    // The JSON library's own escaping and repair, as everything else the
    // host writes in JSON (the automation channel, recordings) has it.
    out += nlohmann::json(std::string(bytes))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TimelineFile::TimelineFile(int fd, std::size_t max_events)
    : m_fd(fd)
    , m_max_events(max_events)
    , m_buffer(head)
{
    m_buffer.reserve(chunk_size + 4096);
    m_writer = std::thread([this] { write_loop(); });
}

TimelineFile::~TimelineFile()
{
    (void)finish(); // once the owner has finished, nothing; else no one is left to tell
}

bool TimelineFile::add(std::string_view event)
{
    if (!m_recording)
        return false;
    // The event that meets the cap is not added: with a cap of 3, the fourth call returns false.
    if (m_events >= m_max_events) {
        m_stop_reason = "the cap of " + std::to_string(m_max_events)
            + " events (--timeline-max-events) was reached";
        return false;
    }
    if (m_events)
        m_buffer += ",\n";
    m_buffer.append(event);
    ++m_events;
    if (m_buffer.size() >= chunk_size)
        hand_over();
    // False here means hand_over() refused the buffer; the event just added stays in it, so the
    // caller must not add it again.
    return m_stop_reason.empty();
}

void TimelineFile::stop(std::string_view last)
{
    if (!m_recording)
        return;
    if (m_events)
        m_buffer += ",\n";
    m_buffer.append(last);
    m_recording = false;
}

void TimelineFile::hand_over()
{
    std::lock_guard lock(m_mutex);
    if (m_error) {
        m_stop_reason = std::string("writing the file failed: ") + strerror(m_error);
        return;
    }
    // m_waiting also counts the chunk being written. With fifteen chunks of slightly over 1 MiB
    // waiting, a sixteenth would pass 16 MiB and is refused.
    if (m_waiting + m_buffer.size() > max_waiting) {
        // Kept for the end, with the marker: the writer is too slow to
        // wait for, and memory must stay bounded.
        m_stop_reason = "the file was not written fast enough";
        return;
    }
    m_waiting += m_buffer.size();
    m_chunks.push_back(std::exchange(m_buffer, {}));
    m_buffer.reserve(chunk_size + 4096);
    m_work.notify_one();
}

void TimelineFile::write_loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return !m_chunks.empty() || m_closing; });
        // Closing ends the loop only once the queue is empty, so the last chunk is still taken.
        if (m_chunks.empty())
            return;
        std::string chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        // Writing happens unlocked, so hand_over() does not wait for the disk.
        lock.unlock();
        int error = 0;
        // A short write goes on from `done`; an interrupted one is tried again.
        for (std::size_t done = 0; done < chunk.size() && !error;) {
            ssize_t n = ::write(m_fd, chunk.data() + done, chunk.size() - done);
            if (n > 0)
                done += std::size_t(n);
            else if (n < 0 && errno != EINTR)
                error = errno;
        }
        lock.lock();
        m_waiting -= chunk.size();
        if (error && !m_error)
            m_error = error;
        if (m_error) {
            // Nothing more can make the file valid; drop the rest.
            for (auto& left : m_chunks)
                m_waiting -= left.size();
            m_chunks.clear();
        }
    }
}

Expected<void> TimelineFile::finish()
{
    if (m_finished)
        return result();
    // Set first, so the destructor's second call neither joins nor closes again.
    m_finished = true;
    m_recording = false;
    m_buffer += tail;
    {
        std::lock_guard lock(m_mutex);
        // The last buffer skips the max_waiting test, as the document needs its ending.
        m_waiting += m_buffer.size();
        m_chunks.push_back(std::exchange(m_buffer, {}));
        m_closing = true;
        m_work.notify_one();
    }
    m_writer.join();
    close(m_fd);
    return result();
}

Expected<void> TimelineFile::result() const
{
    if (m_error)
        return Error::from_errno(m_error);
    return {};
}

} // namespace spawn::kernel
