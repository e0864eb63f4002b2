#pragma once

// What the host writes to pipes, terminals and sockets (the guests' standard
// output and error, the debug console, the trace), written by threads of its
// own so that the kernel thread never waits on a reader. Each file written
// to (a pipe written through descriptors 1 and 2 is one file) has a queue and
// a thread that writes it in order, as fast as the reader takes it.
//
// A queue holds a bounded amount: a guest's write is taken whole while its
// file has less than limit waiting, else the guest waits in its call until
// the file has drained (Output calls `on_room`, from its thread). The host's
// own lines never wait: past twice the limit they are dropped, and a line
// saying how many bytes were lost is written once there is room again.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace spawn::kernel {

class Output {
public:
    static constexpr std::size_t limit = std::size_t(1) << 20;
    // Files with a queue; a guest writing to yet another one is told to try again.
    static constexpr std::size_t max_files = 32;

    explicit Output(std::function<void()> on_room);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Queues a guest's bytes for `fd`, kept open by `keep_alive` until they
    // are written. Returns the count taken (all of it), 0 when the file is
    // full and `data` is not empty (the caller waits for on_room and tries
    // again), or a negated
    // errno: a write to this file that failed before (EPIPE, say), or EAGAIN
    // when too many files are written to.
    ssize_t write(int fd, std::shared_ptr<const void> keep_alive, std::span<const std::byte> data);
    // The host's own text; never waits, never fails.
    void write_host(int fd, std::string_view text);

    // Waits until everything queued is written, giving up once nothing has
    // been written for `patience` (a reader that never reads). No on_room
    // call is made after this returns.
    void finish(std::chrono::milliseconds patience);

private:
    struct Chunk {
        int fd = -1;
        std::shared_ptr<const void> keep_alive;
        std::string bytes;
    };
    struct File {
        std::deque<Chunk> chunks;
        std::size_t queued = 0; // bytes waiting or being written
        std::size_t dropped = 0; // host bytes dropped since the last report
        bool guest_waits = false;
        int error = 0; // the write that failed, for the guest's next one
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable work; // a file got bytes, or the end came
        std::condition_variable progress; // bytes were written
        std::map<std::pair<dev_t, ino_t>, std::shared_ptr<File>> files;
        std::function<void()> on_room;
        bool finished = false;
        std::chrono::steady_clock::time_point last_progress; // a chunk was written
    };

    // The file `fd` writes to, its thread started on first use; null when
    // there are too many (or fd is no file).
    std::shared_ptr<File> file_for(int fd, bool for_host);
    static void write_loop(std::shared_ptr<Shared> shared, std::shared_ptr<File> file);
    static void append(
        File& file, int fd, std::shared_ptr<const void> keep_alive, std::string_view);

    // Shared with the writing threads, which may outlive the Output when
    // finish() gives up on a reader.
    std::shared_ptr<Shared> m_shared;
};

} // namespace spawn::kernel
