#pragma once

// The file behind --timeline: trace events (JSON objects, one per event) in
// the object form viewers open, {"traceEvents": [...]}, always valid JSON.
//
// Bounded, and never a wait for the kernel thread: events gather in a
// buffer that a thread of its own writes out in large chunks. Past the cap
// on events, or when the writer falls too far behind (more than
// max_waiting bytes not yet written), recording stops with one final marker
// event saying why; the file is closed properly at the end either way.

#include "common/Expected.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace spawn::kernel {

// Appends `bytes` as a JSON string (quotes included): escapes what JSON
// needs escaped, and turns what is not valid UTF-8 into U+FFFD (the JSON
// library's rule: one for each byte that cannot start or go on a
// sequence, one for a sequence cut short), so whatever a guest wrote reads
// back as valid JSON text.
void append_json_string(std::string& out, std::string_view bytes);

class TimelineFile {
public:
    static constexpr std::size_t chunk_size = std::size_t(1) << 20;
    static constexpr std::size_t max_waiting = std::size_t(16) << 20;

    // Writes to `fd` (taken over) at most `max_events` events, the final
    // marker aside.
    TimelineFile(int fd, std::size_t max_events);
    ~TimelineFile(); // finish()
    TimelineFile(const TimelineFile&) = delete;
    TimelineFile& operator=(const TimelineFile&) = delete;

    bool recording() const { return m_recording; }
    // Adds one event, a complete JSON object, while recording. False when
    // recording must stop (stop_reason() says why): the caller then ends it
    // with stop().
    bool add(std::string_view event);
    // Ends recording with `last`: the last events, JSON objects separated
    // by commas (the marker saying why recording stopped, say).
    void stop(std::string_view last);
    const std::string& stop_reason() const { return m_stop_reason; }
    std::size_t events() const { return m_events; }

    // Writes what is left and the closing brackets, and waits for the
    // writer (at the host's end). Fails with the first write error's errno.
    Expected<void> finish();

private:
    Expected<void> result() const; // m_error, once written
    void hand_over(); // the buffer to the writer, if it has room
    void write_loop();

    int m_fd;
    std::size_t m_max_events;
    std::size_t m_events = 0;
    bool m_recording = true;
    bool m_finished = false;
    std::string m_stop_reason;
    std::string m_buffer;

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<std::string> m_chunks; // handed over, not yet written
    std::size_t m_waiting = 0; // bytes in m_chunks and being written
    bool m_closing = false;
    int m_error = 0;
    std::thread m_writer;
};

} // namespace spawn::kernel
