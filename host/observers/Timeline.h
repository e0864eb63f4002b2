#pragma once

// The --timeline option: what the system did, as trace events a viewer
// shows on one time axis (see docs/platform.md, "A timeline").
//   - a track per guest process: each served call a slice with its
//     arguments and result, signals, the program it runs, its lifetime;
//   - the window server's track: input records, compositions, presentations;
//   - each repaint a flow: invalidate -> Paint record read -> paint
//     finished -> composed -> presented.
// Called on the kernel thread only: the kernel's side through Observer,
// the window server's through ServerObserver.

#include "TimelineFile.h"
#include "kernel/Observer.h"
#include "kernel/process/Waits.h"
#include "winserver/ServerObserver.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spawn::kernel {

class CallAnswer;
class Process;

class Timeline final : public Observer, public spawn::ws::ServerObserver {
public:
    // The host's own process in the file: beyond every guest pid.
    static constexpr int host_pid = 65536;
    static constexpr std::size_t default_max_events = 1000000;

    // `path` names the file in what is said on standard error at the end.
    Timeline(int fd, std::size_t max_events, std::string path = {});

    // A guest's call: at its trap (arguments read now, before the handler
    // runs), and at each answer (a wait or a re-issue leaves the slice
    // open; a value, a resume or the end closes it).
    void call_entered(const Process&) override;
    void call_settled(const Process&, const CallAnswer&) override;
    void signal_delivered(const Process&, int signal, bool held) override;
    void process_started(GuestPid, GuestPid parent, std::string_view program) override;
    void program_changed(GuestPid, std::string_view program) override;
    void process_ended(GuestPid, int wait_status) override;
    // Around the display's present at the end of a turn.
    void presentation_started() override;
    void presentation_finished(std::size_t rects) override;
    // Completes the file, and says on standard error when it is short of
    // the run (recording stopped early) or could not be written.
    void finish() override;

    // The window server's side.
    void repaint_queued(int pid, int window_id, int folded_into) override;
    void repaint_read(int pid, int window_id) override;
    void repaint_finished(int pid, int window_id) override;
    void composition_started(std::size_t rects) override;
    void composition_finished() override;
    void input_queued(int pid, const GUI_Event& record) override;
    void window_titled(int pid, int window_id, std::string_view title) override;
    void window_gone(int pid, int window_id) override;

    std::size_t events() const { return m_file.events(); }

private:
    using Nanoseconds = int64_t; // since the timeline started

    // An event raised while a guest's call is being served, written once
    // the call's slice is (viewers bind a flow step to the slice around it).
    struct Pending {
        Nanoseconds at;
        std::string head, tail; // the JSON object before and after its "ts"
    };
    struct Track {
        enum class Call { None, Served, Open } call = Call::None;
        Nanoseconds call_start = 0;
        std::string call_name; // a JSON string
        std::string call_arguments; // JSON members, without braces
        std::vector<Pending> inside;
    };
    struct WindowFlows {
        std::deque<uint64_t> queued; // one per waiting Paint record, oldest first
        std::vector<uint64_t> read; // read, not yet painted
    };

    Nanoseconds now() const;
    // An event object up to its "ts": name (a JSON string), category, phase, track.
    static std::string head(std::string_view name, std::string_view category, char phase, int pid);
    // Writes head, "ts", tail (more members, or nothing) and the closing brace.
    void emit(const std::string& head, Nanoseconds at, std::string_view tail = {});
    // On the guest's track: later, inside the call being served, or now.
    void on_guest_track(int pid, std::string head, std::string tail);
    void flow_step(int pid, uint64_t flow, char phase, std::string_view step);
    void close_call(Track&, int pid, std::string_view result_members);
    void flush_inside(Track&, Nanoseconds not_before);
    void metadata(int pid, std::string_view what, std::string_view name);
    void stop_recording();

    std::chrono::steady_clock::time_point m_origin;
    TimelineFile m_file;
    std::string m_path;
    std::map<GuestPid, Track> m_tracks;
    std::map<std::pair<int, int>, WindowFlows> m_windows; // (pid, window id)
    std::vector<uint64_t> m_painted; // waiting for a composition
    std::vector<uint64_t> m_composed; // waiting for a presentation
    uint64_t m_next_flow = 1;
    Nanoseconds m_composition_start = 0;
    std::size_t m_composition_rects = 0;
    Nanoseconds m_presentation_start = 0;
};

} // namespace spawn::kernel
