/*
 * Turns kernel and screen callbacks into JSON trace events, with one track per guest process and
 * one for the host. A guest call is remembered on entry and written when it settles: as one
 * complete slice if answered straight away, or as a begin when it must wait and an end later.
 * Signals and other events that arrive while a call is being served are held on its track until
 * the slice is written. A repaint not folded into a queued one gets a numbered flow, which moves
 * from the window's queue through the read, painted and composed lists until a presentation ends
 * it. When the file refuses an event, open slices are closed and recording stops.
 */
#include "Timeline.h"

#include "kernel/calls/CallAnswer.h"
#include "kernel/calls/CallTable.h"
#include "kernel/calls/LinuxErrors.h"
#include "kernel/process/Process.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace spawn::kernel {

namespace {

// Bounds on what is remembered of repaints in flight: a guest that reads
// Paint records and never paints, or a screen that is never presented,
// cannot grow them.
constexpr std::size_t max_read_per_window = 64;
constexpr std::size_t max_waiting_flows = 4096;
// Unlike the two bounds above, which push out the oldest entry, this one refuses new events once
// it is reached.
constexpr std::size_t max_inside_a_call = 64;

std::string json_string(std::string_view bytes)
{
    std::string out;
    append_json_string(out, bytes);
    return out;
}

// Microseconds, to the nanosecond.
std::string microseconds(int64_t nanoseconds)
{
    // The remainder is padded to three digits, so 1005 ns gives 1.005 and not 1.5. Expects a value
    // that is not negative.
    char text[32];
    snprintf(text, sizeof text, "%lld.%03lld", (long long)(nanoseconds / 1000),
        (long long)(nanoseconds % 1000));
    return text;
}

// Quoted, because JSON has no hexadecimal numbers.
std::string hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "\"0x%x\"", value);
    return text;
}

const char* input_name(uint32_t type)
{
    switch (type) {
    case GUI_Event::MouseMove:
        return "MouseMove";
    case GUI_Event::MouseDown:
        return "MouseDown";
    case GUI_Event::MouseUp:
        return "MouseUp";
    case GUI_Event::KeyDown:
        return "KeyDown";
    case GUI_Event::KeyUp:
        return "KeyUp";
    default:
        return "input";
    }
}

// Makes room by dropping the oldest entry. `bound` must be at least 1: with 0, an empty list would
// be asked to erase an element it does not have.
template<typename T> void push_bounded(std::vector<T>& list, T value, std::size_t bound)
{
    if (list.size() >= bound)
        list.erase(list.begin());
    list.push_back(value);
}

} // namespace

Timeline::Timeline(int fd, std::size_t max_events, std::string path)
    : m_origin(std::chrono::steady_clock::now())
    , m_file(fd, max_events)
    , m_path(std::move(path))
{
    // These go through emit(), so they belong in the body, where the clock's origin and the file
    // are already set up.
    metadata(host_pid, "process_name", "spawnhost");
    metadata(host_pid, "thread_name", "window server");
}

// Time since construction, on the steady clock, so a change of the system's time cannot put events
// out of order.
Timeline::Nanoseconds Timeline::now() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - m_origin)
        .count();
}

// Starts an event and leaves its object open for emit() to close. `name` must already be JSON,
// quotes included, while `category` is put between quotes as it is. The pid doubles as the thread
// id, which gives a process a single track.
std::string Timeline::head(std::string_view name, std::string_view category, char phase, int pid)
{
    std::string text = "{\"name\":";
    text += name;
    text += ",\"cat\":\"";
    text += category;
    text += "\",\"ph\":\"";
    text += phase;
    text += "\",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(pid);
    return text;
}

// Joins the head, the time and `tail`, then closes the object. `tail` must be empty or start with
// a comma, and its own braces must balance.
void Timeline::emit(const std::string& event_head, Nanoseconds at, std::string_view tail)
{
    if (!m_file.recording())
        return;
    std::string event = event_head;
    event += ",\"ts\":" + microseconds(at);
    event += tail;
    event += '}';
    // stop_recording() hands its text straight to the file and does not come back through here, so
    // a refused event cannot cause recursion.
    if (!m_file.add(event))
        stop_recording();
}

void Timeline::finish()
{
    std::string reason = m_file.stop_reason();
    std::string where = m_path.empty() ? std::string("the timeline") : "the timeline " + m_path;
    // A failed write is reported in preference to an early stop, so at most one of the two
    // messages appears.
    if (auto written = m_file.finish(); !written)
        fprintf(stderr, "spawnhost: %s could not be written: %s\n", where.c_str(),
            written.error().message().c_str());
    else if (!reason.empty())
        fprintf(
            stderr, "spawnhost: %s stopped recording early: %s\n", where.c_str(), reason.c_str());
}

void Timeline::stop_recording()
{
    // Calls waiting or re-issued are closed where recording stops, so no
    // slice runs on to the end of time; then the last event says why, on
    // every track.
    std::string at = ",\"ts\":" + microseconds(now());
    std::string last;
    for (auto& [pid, track] : m_tracks) {
        // A call still in the Served state has written nothing yet, so it has no slice to close.
        if (track.call != Track::Call::Open)
            continue;
        // Every closing event brings its own comma and newline, since the final event below always
        // follows.
        last += head(track.call_name, "call", 'E', pid) + at
            + ",\"args\":{\"result\":\"not recorded\"}},\n";
        // call_settled() ignores a track in this state, so the same call is not closed a second
        // time.
        track.call = Track::Call::None;
    }
    last += head("\"timeline stopped\"", "timeline", 'i', host_pid) + ",\"s\":\"g\"" + at
        + ",\"args\":{\"reason\":" + json_string(m_file.stop_reason())
        + ",\"events\":" + std::to_string(m_file.events()) + "}}";
    m_file.stop(last);
}

void Timeline::metadata(int pid, std::string_view what, std::string_view name)
{
    emit(head(json_string(what), "__metadata", 'M', pid), now(),
        ",\"args\":{\"name\":" + json_string(name) + "}");
}

// ---------------------------------------------------------------- guest calls

void Timeline::call_entered(const Process& p)
{
    if (!m_file.recording())
        return;
    Track& track = m_tracks[p.pid];
    const Registers& registers = p.entry_registers;
    const CallRow* row = find_call(registers.call_number());
    // Nothing is written yet: whether the call becomes one complete slice or a begin and an end is
    // known only when it settles.
    track.call = Track::Call::Served;
    track.call_start = now();
    track.call_name = json_string(
        row ? std::string(row->name) : "syscall_" + std::to_string(registers.call_number()));
    track.call_arguments.clear();
    // Numbers, characters and strings as they are; every other word (flags,
    // pointers to records) in hex, as the guest passed it.
    const TraceFormat unknown(TraceArg::Hex, TraceArg::Hex, TraceArg::Hex);
    // A number without a row gets its three words in hex, since nothing tells how to read them.
    const TraceFormat& format = row ? row->format : unknown;
    uint32_t words[3] = { registers.arg1(), registers.arg2(), registers.arg3() };
    for (int i = 0; i < 3; ++i) {
        std::string value;
        switch (format.arguments[i]) {
        // This continues the loop, not just the switch: the argument is left out, and later ones
        // keep their position in their name, such as arg3 after a missing arg2.
        case TraceArg::None:
            continue;
        case TraceArg::Number:
        case TraceArg::Signal:
            // Signed, so the word 0xffffffff shows as -1.
            value = std::to_string(int32_t(words[i]));
            break;
        case TraceArg::Character:
            value = json_string(std::string(1, char(words[i])));
            break;
        case TraceArg::String:
            // A null pointer is not read. It shows as "0x0", and a string that cannot be read
            // shows as its address.
            if (auto text = words[i] ? p.memory().read_string(words[i], 256) : std::nullopt)
                value = json_string(*text);
            else
                value = hex(words[i]);
            break;
        default:
            value = hex(words[i]);
        }
        if (!track.call_arguments.empty())
            track.call_arguments += ',';
        track.call_arguments += "\"arg" + std::to_string(i + 1) + "\":" + value;
    }
}

void Timeline::call_settled(const Process& p, const CallAnswer& answer)
{
    auto it = m_tracks.find(p.pid);
    if (it == m_tracks.end() || it->second.call == Track::Call::None || !m_file.recording())
        return;
    Track& track = it->second;
    std::string result;
    if (auto* value = std::get_if<CallAnswer::Value>(&answer.kind)) {
        result = "\"result\":" + std::to_string(value->result);
        // Results from -4095 to -1 are errors by the Linux convention: -9 adds the text of error
        // 9. A lower value, such as a high address seen as signed, stays a plain number.
        if (value->result < 0 && value->result >= -4095)
            result += ",\"error\":" + json_string(system_error_text(-value->result));
    } else if (auto* kept = std::get_if<CallAnswer::Resume>(&answer.kind)) {
        // Without a traced result the slice is still closed, just with no result member.
        if (kept->traced_result)
            result = "\"result\":" + std::to_string(*kept->traced_result);
    } else if (std::holds_alternative<CallAnswer::Ended>(answer.kind)) {
        result = "\"result\":\"does not return\"";
    } else {
        // A wait or a re-issue: the call goes on; its slice is opened now,
        // so what happens meanwhile stays in order on the track.
        if (track.call == Track::Call::Served) {
            std::string arguments = track.call_arguments.empty()
                ? std::string()
                : ",\"args\":{" + track.call_arguments + "}";
            // Dated back to the call's entry and written before the held events, which then fall
            // inside the slice. If the call waits again its track is already Open, and nothing
            // more is written.
            emit(head(track.call_name, "call", 'B', p.pid), track.call_start, arguments);
            track.call = Track::Call::Open;
            flush_inside(track, track.call_start);
        }
        return;
    }
    close_call(track, p.pid, result);
}

// Ends the track's call, with an end event if its beginning was written and otherwise with one
// complete slice. `result_members` are bare JSON members without braces, and may be empty.
void Timeline::close_call(Track& track, int pid, std::string_view result_members)
{
    Nanoseconds end = now();
    std::string members = track.call_arguments;
    if (!result_members.empty()) {
        if (!members.empty())
            members += ',';
        members += result_members;
    }
    std::string arguments = members.empty() ? std::string() : ",\"args\":{" + members + "}";
    if (track.call == Track::Call::Open) {
        // The arguments went with the beginning.
        emit(head(track.call_name, "call", 'E', pid), end,
            result_members.empty() ? std::string()
                                   : ",\"args\":{" + std::string(result_members) + "}");
    } else {
        // Whatever happened inside lies strictly within the slice.
        Nanoseconds last = track.call_start;
        for (auto& pending : track.inside)
            last = std::max(last, pending.at);
        // With a start at 1000 and a held event at 1500, the end is at least 1501. With nothing
        // held it is at least 1001, so the duration is not zero.
        end = std::max(end, last + 1);
        emit(head(track.call_name, "call", 'X', pid), track.call_start,
            ",\"dur\":" + microseconds(end - track.call_start) + arguments);
        flush_inside(track, track.call_start + 1);
    }
    track.call = Track::Call::None;
}

// Writes the held events after their slice has been written. Times before `not_before` are moved
// up to it, later ones stay as taken.
void Timeline::flush_inside(Track& track, Nanoseconds not_before)
{
    for (auto& pending : track.inside)
        emit(pending.head, std::max(pending.at, not_before), pending.tail);
    track.inside.clear();
}

// Writes an event on a guest's track, or holds it while a call is being served, because that
// call's slice has to come first. A held event keeps the time it arrived, not the time it is
// written.
void Timeline::on_guest_track(int pid, std::string event_head, std::string tail)
{
    auto it = m_tracks.find(pid);
    if (it != m_tracks.end() && it->second.call == Track::Call::Served) {
        if (it->second.inside.size() < max_inside_a_call)
            it->second.inside.push_back({ now(), std::move(event_head), std::move(tail) });
        return;
    }
    emit(event_head, now(), tail);
}

void Timeline::signal_delivered(const Process& p, int signal, bool held)
{
    GuestPid pid = p.pid;
    if (!m_file.recording())
        return;
    // Gives the name without its SIG prefix, or null for a number it does not know, which is then
    // shown as a number.
    const char* abbreviation = sigabbrev_np(signal);
    std::string name = abbreviation ? std::string("signal SIG") + abbreviation
                                    : "signal " + std::to_string(signal);
    on_guest_track(pid, head(json_string(name), "signal", 'i', pid),
        ",\"s\":\"t\",\"args\":{\"signal\":" + std::to_string(signal)
            + ",\"held\":" + (held ? "true" : "false") + "}");
}

// ---------------------------------------------------------------- processes

void Timeline::process_started(GuestPid pid, GuestPid parent, std::string_view program)
{
    if (!m_file.recording())
        return;
    // A fresh track, so a pid used again inherits no call or held events from its previous
    // process.
    m_tracks[pid] = Track {};
    metadata(pid, "process_name", program);
    metadata(pid, "thread_name", "calls");
    // Begins an asynchronous span with the pid as its id. process_ended() closes it with the same
    // name, category and id.
    emit(head("\"process\"", "process", 'b', pid), now(),
        ",\"id\":" + std::to_string(pid) + ",\"args\":{\"parent\":" + std::to_string(parent)
            + ",\"program\":" + json_string(program) + "}");
}

void Timeline::program_changed(GuestPid pid, std::string_view program)
{
    if (!m_file.recording())
        return;
    metadata(pid, "process_name", program);
    on_guest_track(pid, head("\"exec\"", "process", 'i', pid),
        ",\"s\":\"t\",\"args\":{\"program\":" + json_string(program) + "}");
}

void Timeline::process_ended(GuestPid pid, int wait_status)
{
    auto it = m_tracks.find(pid);
    if (it != m_tracks.end()) {
        // A process can end inside a call that is never answered. Closing the call here also
        // writes its held events, which the erase below would lose.
        if (it->second.call != Track::Call::None && m_file.recording())
            close_call(it->second, pid, "\"result\":\"the process ended\"");
        m_tracks.erase(it);
    }
    // Forgets the process's windows with the flows still queued or read. Flows already painted are
    // kept elsewhere and can still reach the screen.
    for (auto window = m_windows.begin(); window != m_windows.end();)
        window = window->first.first == pid ? m_windows.erase(window) : std::next(window);
    // In a wait status the low seven bits hold the ending signal, and if they are zero the next
    // byte up holds the exit code: 9 is signal 9, 768 is exit status 3.
    std::string how = (wait_status & 0x7f)
        ? "\"signal\":" + std::to_string(wait_status & 0x7f)
        : "\"status\":" + std::to_string((wait_status >> 8) & 0xff);
    emit(head("\"process\"", "process", 'e', pid), now(),
        ",\"id\":" + std::to_string(pid) + ",\"args\":{" + how + "}");
}

// ---------------------------------------------------------------- the screen

void Timeline::flow_step(int pid, uint64_t flow, char phase, std::string_view step)
{
    std::string tail = ",\"id\":" + std::to_string(flow);
    // Binds the flow's end to the slice around it, not to the next one that starts.
    if (phase == 'f')
        tail += ",\"bp\":\"e\"";
    tail += ",\"args\":{\"step\":\"";
    tail += step;
    tail += "\"}";
    std::string event = head("\"repaint\"", "repaint", phase, pid);
    if (pid == host_pid) {
        // Inside the composition or presentation slice written just before.
        Nanoseconds at = phase == 'f' ? m_presentation_start : m_composition_start;
        // One nanosecond past the start lies inside the slice, because both slices are made at
        // least two nanoseconds long.
        emit(event, at + 1, tail);
    } else {
        on_guest_track(pid, std::move(event), std::move(tail));
    }
}

void Timeline::repaint_queued(int pid, int window_id, int folded_into)
{
    if (!m_file.recording())
        return;
    WindowFlows& window = m_windows[{ pid, window_id }];
    // `folded_into` is an index into this window's queued flows. With flows 5 and 6 queued, 1 adds
    // a step to flow 6, while a negative index or 2 starts a new flow.
    if (folded_into >= 0 && std::size_t(folded_into) < window.queued.size()) {
        flow_step(pid, window.queued[std::size_t(folded_into)], 't', "invalidate (folded)");
        return;
    }
    uint64_t flow = m_next_flow++;
    window.queued.push_back(flow);
    flow_step(pid, flow, 's', "invalidate");
}

void Timeline::repaint_read(int pid, int window_id)
{
    auto it = m_windows.find({ pid, window_id });
    if (it == m_windows.end() || it->second.queued.empty() || !m_file.recording())
        return;
    // Records are taken to be read in the order they were queued, so the oldest flow is the one
    // that moves on.
    uint64_t flow = it->second.queued.front();
    it->second.queued.pop_front();
    push_bounded(it->second.read, flow, max_read_per_window);
    flow_step(pid, flow, 't', "Paint record read");
}

void Timeline::repaint_finished(int pid, int window_id)
{
    auto it = m_windows.find({ pid, window_id });
    if (it == m_windows.end() || !m_file.recording())
        return;
    // One finished paint covers every record read since the last one, so their flows move on
    // together to wait for a composition.
    for (uint64_t flow : it->second.read) {
        flow_step(pid, flow, 't', "paint finished");
        push_bounded(m_painted, flow, max_waiting_flows);
    }
    it->second.read.clear();
}

void Timeline::composition_started(std::size_t rects)
{
    // Only noted here. The slice is written by composition_finished(), which relies on this call
    // having come first.
    m_composition_start = now();
    m_composition_rects = rects;
}

void Timeline::composition_finished()
{
    if (!m_file.recording())
        return;
    Nanoseconds end = std::max(now(), m_composition_start + 2);
    emit(head("\"compose\"", "screen", 'X', host_pid), m_composition_start,
        ",\"dur\":" + microseconds(end - m_composition_start)
            + ",\"args\":{\"rects\":" + std::to_string(m_composition_rects) + "}");
    // Runs after the slice is written, so the steps have something to attach to. Flows add up in
    // the composed list if several compositions pass before a presentation.
    for (uint64_t flow : m_painted) {
        flow_step(host_pid, flow, 't', "composed");
        push_bounded(m_composed, flow, max_waiting_flows);
    }
    m_painted.clear();
}

void Timeline::presentation_started()
{
    m_presentation_start = now();
}

void Timeline::presentation_finished(std::size_t rects)
{
    if (!m_file.recording())
        return;
    Nanoseconds end = std::max(now(), m_presentation_start + 2);
    emit(head("\"present\"", "screen", 'X', host_pid), m_presentation_start,
        ",\"dur\":" + microseconds(end - m_presentation_start)
            + ",\"args\":{\"rects\":" + std::to_string(rects) + "}");
    // Ends the flows composed since the last presentation; their ids are not used again, as the
    // counter only goes up.
    for (uint64_t flow : m_composed)
        flow_step(host_pid, flow, 'f', "presented");
    m_composed.clear();
}

void Timeline::input_queued(int pid, const GUI_Event& record)
{
    if (!m_file.recording())
        return;
    std::string arguments
        = "\"pid\":" + std::to_string(pid) + ",\"window\":" + std::to_string(record.window_id);
    // The type decides which part of the record is read: the two key types use `key`, and any
    // other, even an unknown one, is read as a mouse event.
    if (record.type == GUI_Event::KeyDown || record.type == GUI_Event::KeyUp)
        arguments += ",\"character\":" + std::to_string(record.key.character)
            + ",\"key\":" + std::to_string(record.key.key)
            + ",\"modifiers\":" + std::to_string(record.key.modifiers);
    else
        arguments += ",\"x\":" + std::to_string(record.mouse.position.x)
            + ",\"y\":" + std::to_string(record.mouse.position.y)
            + ",\"button\":" + std::to_string(record.mouse.button)
            + ",\"buttons\":" + std::to_string(record.mouse.buttons);
    // Goes on the host's track, so it is not held back by a guest's call. The receiving process is
    // named in the arguments instead.
    emit(head(json_string(input_name(record.type)), "input", 'i', host_pid), now(),
        ",\"s\":\"t\",\"args\":{" + arguments + "}");
}

void Timeline::window_titled(int pid, int window_id, std::string_view title)
{
    if (!m_file.recording())
        return;
    on_guest_track(pid, head("\"window title\"", "window", 'i', pid),
        ",\"s\":\"t\",\"args\":{\"window\":" + std::to_string(window_id)
            + ",\"title\":" + json_string(title) + "}");
}

void Timeline::window_gone(int pid, int window_id)
{
    // Done even when recording has stopped. A later window with the same id starts with empty
    // lists, so its repaints do not continue this one's flows.
    m_windows.erase({ pid, window_id });
}

} // namespace spawn::kernel
