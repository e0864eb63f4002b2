#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace spawn::kernel {

Output::Output(std::function<void()> on_room)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->on_room = std::move(on_room);
}

Output::~Output()
{
    finish(std::chrono::seconds(2));
}

std::shared_ptr<Output::File> Output::file_for(int fd, bool for_host)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    auto key = std::make_pair(st.st_dev, st.st_ino);
    auto it = m_shared->files.find(key);
    if (it != m_shared->files.end())
        return it->second;
    // The host's own sinks are few and fixed; only guests could add more.
    if (!for_host && m_shared->files.size() >= max_files)
        return nullptr;
    auto file = std::make_shared<File>();
    m_shared->files.emplace(key, file);
    std::thread(write_loop, m_shared, file).detach();
    return file;
}

void Output::append(
    File& file, int fd, std::shared_ptr<const void> keep_alive, std::string_view bytes)
{
    // Runs of writes to one descriptor (a console line, one character at a
    // time) share a chunk; the chunk being written is no longer in the queue.
    if (!file.chunks.empty() && file.chunks.back().fd == fd
        && file.chunks.back().keep_alive == keep_alive)
        file.chunks.back().bytes.append(bytes);
    else
        file.chunks.push_back({ fd, std::move(keep_alive), std::string(bytes) });
    file.queued += bytes.size();
}

ssize_t Output::write(
    int fd, std::shared_ptr<const void> keep_alive, std::span<const std::byte> data)
{
    std::lock_guard lock(m_shared->mutex);
    auto file = file_for(fd, false);
    if (!file)
        return -EAGAIN;
    if (file->error)
        return -file->error;
    if (data.empty())
        return 0;
    if (file->queued >= limit) {
        file->guest_waits = true;
        return 0;
    }
    append(*file, fd, std::move(keep_alive),
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    m_shared->work.notify_all();
    return ssize_t(data.size());
}

void Output::write_host(int fd, std::string_view text)
{
    // A regular file takes what it is given at once: written here, it is
    // complete even if the host ends abruptly.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (!text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            text.remove_prefix(std::size_t(n));
        }
        return;
    }
    std::lock_guard lock(m_shared->mutex);
    auto file = file_for(fd, true);
    if (!file)
        return;
    if (file->queued >= 2 * limit) {
        file->dropped += text.size();
        return;
    }
    if (file->dropped) {
        append(*file, fd, nullptr,
            "spawnhost: " + std::to_string(file->dropped)
                + " bytes of the host's output were dropped (nobody read it)\n");
        file->dropped = 0;
    }
    append(*file, fd, nullptr, text);
    m_shared->work.notify_all();
}

void Output::write_loop(std::shared_ptr<Shared> shared, std::shared_ptr<File> file)
{
    // Written in pieces, so that room and progress show while a slow reader
    // takes a large chunk.
    constexpr std::size_t piece = 64 * 1024;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->work.wait(lock, [&] { return !file->chunks.empty() || shared->finished; });
        if (file->chunks.empty())
            return; // finished, and all written
        Chunk chunk = std::move(file->chunks.front());
        file->chunks.pop_front();
        std::size_t done = 0;
        while (done < chunk.bytes.size()) {
            lock.unlock();
            std::size_t size = std::min(piece, chunk.bytes.size() - done);
            ssize_t n = ::write(chunk.fd, chunk.bytes.data() + done, size);
            int error = n < 0 ? errno : 0;
            if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
                // Someone made the file non-blocking: wait for room here.
                pollfd writable { chunk.fd, POLLOUT, 0 };
                poll(&writable, 1, 100);
            }
            lock.lock();
            if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR))
                continue;
            // A failed write drops the rest of the chunk; the guest's next
            // write to the file gets the error.
            std::size_t written = n > 0 ? std::size_t(n) : chunk.bytes.size() - done;
            if (n <= 0)
                file->error = n < 0 ? error : EIO;
            done += written;
            file->queued -= written;
            shared->last_progress = std::chrono::steady_clock::now();
            if (file->guest_waits && file->queued < limit / 2) {
                file->guest_waits = false;
                if (!shared->finished && shared->on_room)
                    shared->on_room();
            }
            shared->progress.notify_all();
        }
        // Letting go of the file may close its descriptor: not under the lock.
        lock.unlock();
        chunk.keep_alive.reset();
        lock.lock();
    }
}

void Output::finish(std::chrono::milliseconds patience)
{
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->finished)
        return;
    m_shared->finished = true;
    m_shared->work.notify_all();
    auto queued = [&] {
        std::size_t total = 0;
        for (auto& [key, file] : m_shared->files)
            total += file->queued;
        return total;
    };
    m_shared->last_progress = std::chrono::steady_clock::now();
    while (queued() > 0) {
        auto stalled_at = m_shared->last_progress + patience;
        if (std::chrono::steady_clock::now() >= stalled_at)
            return; // no reader: the threads are left to the process's end
        m_shared->progress.wait_until(lock, stalled_at);
    }
}

} // namespace spawn::kernel
