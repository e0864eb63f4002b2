#pragma once

#include "RecordingFile.h"
#include "automation/AutomationTarget.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace spawn::record {

// Feeds a recording to the running system, step by step, each idle point
// waited for (the system's idleness, never wall time), and compares the
// screen at every mark with the one recorded. The first mark that differs
// ends the replay: both pictures and their difference are written beside
// `output_prefix` and the system is ended with differed.
class Replayer {
public:
    static constexpr int differed = 3; // also: no idle point in time, a mark unreadable

    Replayer(Recording recording, automation::AutomationTarget& target, automation::KernelPost post,
        std::string output_prefix,
        std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
    ~Replayer();
    Replayer(const Replayer&) = delete;
    Replayer& operator=(const Replayer&) = delete;

    // Any thread: begins once the kernel runs.
    void start();

    // After the kernel stopped (or on its thread): whether the replay got
    // through, and its last words for the user.
    bool finished() const { return m_finished; }
    bool failed() const { return m_failed; }
    std::string report() const;

private:
    void after_idle(std::function<void()> then);
    void step(); // kernel thread
    void check_mark(); // kernel thread, idle
    void fail(const std::string& why);
    void watch();

    Recording m_recording;
    automation::AutomationTarget& m_target;
    automation::KernelPost m_post;
    std::string m_output_prefix;
    std::chrono::milliseconds m_idle_timeout;

    std::size_t m_next = 0; // the step to take
    std::size_t m_marks_matched = 0;
    std::atomic<bool> m_finished { false }, m_failed { false };
    mutable std::mutex m_lock; // the report and the watchdog's state
    std::string m_report;
    std::atomic<uint64_t> m_progress { 0 }; // bumped at every step taken
    std::condition_variable m_stop_watch;
    bool m_stopping = false;
    std::thread m_watchdog;
};

} // namespace spawn::record
