/*
 * Runs a recording as a chain of callbacks on the kernel thread. step() injects input up to the
 * next idle point or mark, waits for the system to be idle, then posts itself again or lets
 * check_mark() compare the screen first; after the last step it quits the target with 0. m_next is
 * the position all of them share. A second thread in watch() follows m_progress and has fail()
 * called when it stands still too long; fail() stores the reason and quits with `differed`.
 */
#include "Replayer.h"

#include "automation/ImageCompare.h"
#include "automation/PngFile.h"
#include "common/DerivedFile.h"

namespace spawn::record {

Replayer::Replayer(Recording recording, automation::AutomationTarget& target,
    automation::KernelPost post, std::string output_prefix, std::chrono::milliseconds idle_timeout)
    : m_recording(std::move(recording))
    , m_target(target)
    , m_post(std::move(post))
    , m_output_prefix(std::move(output_prefix))
    , m_idle_timeout(idle_timeout)
{
}

// The flag is set under the lock the watchdog holds while testing it, and the lock is released
// before the join because the watchdog needs it to return. If start() never ran there is no thread
// to join.
Replayer::~Replayer()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_stop_watch.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void Replayer::start()
{
    m_post([this] { step(); });
    m_watchdog = std::thread([this] { watch(); });
}

std::string Replayer::report() const
{
    std::lock_guard lock(m_lock);
    // No report and not finished means that neither fail() nor the end of the recording was
    // reached, so the system stopped by itself. m_next counts from 0: a value of 4 with 10 steps
    // reads "step 5 of 10".
    if (!m_report.empty() || m_finished)
        return m_report;
    return "the program ended at step " + std::to_string(m_next + 1) + " of "
        + std::to_string(m_recording.steps.size()) + " (" + std::to_string(m_marks_matched)
        + " marks matched)";
}

void Replayer::after_idle(std::function<void()> then)
{
    m_target.when_idle(std::move(then), {}); // wanted until the system ends
}

void Replayer::step()
{
    // A turn may still be queued when fail() runs; it must not inject more input.
    if (m_failed || m_finished)
        return;
    ++m_progress;
    // Input up to the next idle point goes in at once, as it came.
    while (m_next < m_recording.steps.size()) {
        const Step& s = m_recording.steps[m_next];
        if (s.kind == Step::Kind::Input) {
            m_target.inject_input(s.input);
            ++m_next;
            continue;
        }
        // An idle point or a mark: go on once the system is idle, from a
        // fresh turn (a long run of idle points must not nest calls).
        after_idle([this] {
            if (m_recording.steps[m_next].kind == Step::Kind::Mark) {
                check_mark();
                return;
            }
            ++m_next;
            m_post([this] { step(); });
        });
        return;
    }
    // Past the last step there is one more wait, so the last input has taken effect before success
    // is reported. The replay may have failed during that wait, hence the test inside.
    after_idle([this] {
        if (m_failed || m_finished)
            return;
        {
            std::lock_guard lock(m_lock);
            m_report = "replayed " + std::to_string(m_recording.steps.size()) + " steps, "
                + std::to_string(m_marks_matched) + " marks matched";
        }
        // Set after the report, so a thread that sees the replay finished also finds its text.
        m_finished = true;
        m_target.quit(0);
    });
}

// Runs with m_next on a mark. A match moves past it and posts the next turn; otherwise the replay
// ends through fail() with m_next still on the mark.
void Replayer::check_mark()
{
    if (m_failed || m_finished)
        return;
    const Step& mark = m_recording.steps[m_next];
    auto expected = automation::decode_png(mark.png, RecordingLimits::max_side);
    if (!expected) {
        fail("mark '" + mark.mark_name + "': the recorded picture cannot be read ("
            + expected.error().message() + ")");
        return;
    }
    auto actual = m_target.capture_screen(true);
    if (!actual) {
        fail("mark '" + mark.mark_name + "': no screen to compare");
        return;
    }
    auto comparison = automation::compare_images(*expected, *actual, 0);
    if (!comparison.matches()) {
        // Names made up beside the recording, in a folder whoever handed
        // it over may write: planted links are neither followed nor replaced.
        std::string base = m_output_prefix + "." + mark.mark_name;
        std::string written, failed;
        // Collects its outcome as text instead of returning early, so one picture that cannot be
        // written does not keep the others from being tried. With the prefix "out" and the mark
        // "a", the first file is "out.a.expected.png".
        auto save = [&](const std::string& path, const ws::Image& image) {
            auto bytes = automation::encode_png(image);
            if (!bytes) {
                failed += "; cannot write " + path + ": " + bytes.error().message();
                return;
            }
            if (auto saved = write_derived_file(path, *bytes); !saved)
                failed += "; " + saved.error().message();
            else
                written += (written.empty() ? "; wrote " : ", ") + path;
        };
        save(base + ".expected.png", *expected);
        save(base + ".actual.png", *actual);
        save(base + ".diff.png", automation::difference_image(*expected, *actual, 0));
        fail("mark '" + mark.mark_name
            + "' differs: " + automation::describe_comparison(comparison, *expected, *actual, 0)
            + written + failed);
        return;
    }
    ++m_marks_matched;
    ++m_next;
    m_post([this] { step(); });
}

void Replayer::fail(const std::string& why)
{
    {
        std::lock_guard lock(m_lock);
        m_report = why;
    }
    m_failed = true;
    m_target.quit(differed);
}

// Holds m_lock except while wait_for sleeps, which is when report() and fail() can take it. The
// time counts from the last change seen in m_progress, looked at about every 200 ms.
void Replayer::watch()
{
    std::unique_lock lock(m_lock);
    uint64_t seen = m_progress;
    auto since = std::chrono::steady_clock::now();
    while (!m_stopping && !m_finished && !m_failed) {
        m_stop_watch.wait_for(lock, std::chrono::milliseconds(200));
        uint64_t now_seen = m_progress;
        auto now = std::chrono::steady_clock::now();
        if (now_seen != seen) {
            seen = now_seen;
            since = now;
        } else if (now - since > m_idle_timeout && !m_stopping) {
            // The kernel decides; the step in question may just have come.
            m_post([this, seen] {
                if (m_progress == seen && !m_finished && !m_failed)
                    fail("not idle within " + std::to_string(m_idle_timeout.count())
                        + " ms before step " + std::to_string(m_next + 1));
            });
            // Starts the time anew, so another check is posted only after a further full timeout,
            // not at every wake-up.
            since = now;
        }
    }
}

} // namespace spawn::record
