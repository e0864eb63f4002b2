/*
 * Appends a run to a file as JSON lines: a header, then input, idle and mark steps stamped with
 * the time since construction. create() opens the file, writes the header and asks for the first
 * idle point; after that input(), idle() and mark() build steps for write(), which enforces the
 * limits and passes the line to write_bytes(). A non-empty m_error is the shared stop state:
 * write() then drops every further step.
 */
#include "Recorder.h"

#include "automation/PngFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spawn::record {

using Limits = RecordingLimits;

std::variant<std::unique_ptr<Recorder>, std::string> Recorder::create(
    const std::string& path, const Recording& header, WhenIdle when_idle)
{
    // O_NONBLOCK makes opening a FIFO without a reader fail at once instead of waiting for one;
    // other things that are not regular files are turned away by the fstat below.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return std::string(std::strerror(errno));
    struct stat status { };
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return std::string("not a regular file (a pipe or terminal could stall the system)");
    }
    // From here the recorder owns the descriptor, so the error return below closes it through the
    // destructor.
    std::unique_ptr<Recorder> recorder(new Recorder(fd, std::move(when_idle)));
    recorder->write_bytes(header_line(header));
    if (!recorder->m_error.empty())
        return recorder->m_error;
    // The first idle point is the end of the start-up: a replay begins there.
    recorder->m_idle_asked = true;
    recorder->m_when_idle([self = recorder->m_self] {
        if (Recorder* r = *self)
            r->idle();
    });
    return recorder;
}

Recorder::Recorder(int fd, WhenIdle when_idle)
    : m_fd(fd)
    , m_when_idle(std::move(when_idle))
    , m_start(std::chrono::steady_clock::now())
    , m_self(std::make_shared<Recorder*>(this))
{
}

Recorder::~Recorder()
{
    *m_self = nullptr;
    close(m_fd);
}

// Uses the steady clock, so a change of the wall clock cannot make step times run backwards.
int64_t Recorder::now_us() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - m_start)
        .count();
}

void Recorder::input(const ws::InputEvent& event)
{
    // Quit has no line form: step_line() returns an empty string for it, which write() would still
    // count as a step.
    if (event.kind == ws::InputEvent::Kind::Quit)
        return;
    Step step;
    step.kind = Step::Kind::Input;
    step.time_us = now_us();
    step.input = event;
    write(step);
    // The first idle point after input is what a replay waits for before
    // it goes on; more input before it comes belongs to the same step.
    if (m_idle_asked || !m_error.empty())
        return;
    // One request covers a burst: a move, a press and a release before the system settles give
    // three input lines and one idle line.
    m_idle_asked = true;
    m_when_idle([self = m_self] {
        if (Recorder* recorder = *self)
            recorder->idle();
    });
}

void Recorder::idle()
{
    // Cleared so that the next input asks for an idle point again.
    m_idle_asked = false;
    Step step;
    step.kind = Step::Kind::Idle;
    step.time_us = now_us();
    write(step);
}

// The cheap refusals come before the PNG encoding. A bad name, too many marks or an oversized
// picture refuses only this mark; m_error stays empty and the recording goes on.
Expected<void> Recorder::mark(const std::string& name, const ws::Image& screen)
{
    if (!is_valid_mark_name(name))
        return Error::because("a mark's name is 1 to 64 of A-Z a-z 0-9 . _ -");
    if (!m_error.empty())
        return Error::because("the recording stopped: " + m_error);
    if (m_marks >= Limits::max_marks)
        return Error::because(
            "a recording holds at most " + std::to_string(Limits::max_marks) + " marks");
    Step step;
    step.kind = Step::Kind::Mark;
    step.time_us = now_us();
    step.mark_name = name;
    auto png = spawn::automation::encode_png(screen);
    if (!png)
        return png.error();
    if (png->size() > Limits::max_png_bytes)
        return Error::because("the screen's picture passes 32 MiB as PNG");
    step.png = std::move(*png);
    ++m_marks;
    write(step);
    if (!m_error.empty())
        return Error::because("the recording stopped: " + m_error);
    return {};
}

// Both limits are tested before a byte of the line goes out, so reaching one leaves the file
// ending on a complete line.
void Recorder::write(const Step& step)
{
    if (!m_error.empty())
        return;
    if (m_steps >= Limits::max_steps) {
        m_error = "more than " + std::to_string(Limits::max_steps) + " steps";
        return;
    }
    std::string line = step_line(step);
    if (m_bytes + line.size() > Limits::max_file_bytes) {
        m_error = "the file would pass 256 MiB";
        return;
    }
    ++m_steps;
    write_bytes(line);
}

void Recorder::write_bytes(const std::string& bytes)
{
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop continues from where the last one
    // stopped. A signal only means trying again, while a result of zero counts as a failure, as
    // retrying it could spin forever.
    while (done < bytes.size()) {
        ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? std::strerror(errno) : "nothing written";
            return;
        }
        done += std::size_t(n);
    }
    m_bytes += bytes.size();
}

} // namespace spawn::record
