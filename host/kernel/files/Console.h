#pragma once

// The debug console: guests print to it one character per call. Characters
// are gathered into lines per process and a line is written whole, so two
// guests printing at once never mix their characters. A partial line is not
// held back for long: it is written when its process waits (select,
// waitpid), ends, or prints nothing more for idle. A line another source
// writes after such a partial one starts on a line of its own; the process
// that left it open continues it where it stands. Written through Output: a
// console nobody reads never stops the host.

#include "Output.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace spawn::kernel {

class Console {
public:
    // A line longer than this is written in pieces of this size.
    static constexpr std::size_t max_line = 4096;
    // How long a partial line waits for more before it is written.
    static constexpr std::chrono::milliseconds idle { 100 };

    // fd is the sink (the host's stderr by default, or a file).
    Console(int fd, Output& output);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Process `pid`'s character: false when the console is full and the
    // guest must wait for room (the character was not taken).
    bool put(int pid, char c);
    // `pid` waits: what it printed of its current line shows now.
    void flush(int pid);
    // `pid` ended: its partial line is written and forgotten.
    void process_ended(int pid);
    void write_line(const std::string& line); // the host's own reports
    // Writes every partial line and stops the idle writer; put() still
    // works afterwards, without the idle writes. Call before Output::finish().
    void close();

private:
    struct Partial {
        std::string text;
        std::chrono::steady_clock::time_point last; // its last character
    };
    // Under m_mutex. `guest`: may fail when the sink is full (false, nothing
    // written); else the host's way, which never waits.
    bool emit(int source, std::string_view text, bool guest);
    void idle_loop();

    int m_fd;
    bool m_regular_file;
    Output& m_output;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<int, Partial> m_partial; // by pid; only non-empty lines
    int m_open_source = 0; // whose partial line the sink ends in (0: none)
    bool m_closed = false;
    std::thread m_idle_writer;
};

} // namespace spawn::kernel
