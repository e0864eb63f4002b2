/*
 * Runs the two client commands that wait for the host to push events. Both split their arguments
 * with the same parser, subscribe over the caller's open connection, and then loop on next_event.
 * One stops at the first event that matches, having also searched the host's current lists; the
 * other prints what arrives until a count, a deadline or the end of the connection. Messages go to
 * `err`, results to `out`, and the return value is the exit status.
 */
#include "WaitFor.h"

#include "ClientOutput.h"
#include "EventHub.h"
#include "WholeNumber.h"

#include <algorithm>
#include <chrono>
#include <ostream>

namespace spawn::automation {

using nlohmann::json;

namespace {

constexpr int found = 0, not_found = 1, bad_command_line = 2;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::string> operands;
    std::vector<std::string> windows; // events: --window W, ids or titles
    long long timeout_ms = 10000; // -1: for ever
    long long count = -1; // events: -1 for ever
};

// Splits --timeout MS and --count N from the operands; a message when wrong.
Expected<void> parse(const std::vector<std::string>& args, Options& options)
{
    // args[0] is the command's own name, which also starts the error messages.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // For wait-for, --window is not an option: it lands among the operands, and the check for
        // exactly two of them then turns the line down.
        if (a == "--window" && args[0] == "events") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Error::because(args[0] + ": --window takes a window id or title");
            options.windows.push_back(args[++i]);
        } else if (a == "--timeout" || a == "--count") {
            long long value = 0;
            // The bound is 86,400,000, a day in milliseconds, which keeps the time left within an
            // int. --count shares it.
            if (i + 1 >= args.size() || !command_line::whole_number(args[i + 1], value) || value < 0
                || value > 24LL * 3600 * 1000)
                return Error::because(args[0] + ": " + a + " takes a whole number of "
                    + (a == "--timeout" ? "milliseconds" : "events"));
            (a == "--timeout" ? options.timeout_ms : options.count) = value;
            ++i;
        } else {
            options.operands.push_back(a);
        }
    }
    return {};
}

int milliseconds_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already past gives 0, not a negative number, because print_events uses -1 to mean
    // waiting without limit.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// The reply's value, or a message (printed by the caller) when refused.
Expected<json> ask(Connection& connection, const std::string& command, json args)
{
    auto reply = connection.request({ { "execute", command }, { "arguments", std::move(args) } });
    if (!reply)
        return reply.error();
    const json& r = *reply;
    if (r.contains("error"))
        return Error::because(
            r["error"].value("class", "Error") + ": " + r["error"].value("desc", ""));
    // A reply with neither "error" nor "return" gives a null value, which callers that need a list
    // must check for.
    return r.value("return", json());
}

} // namespace

int wait_for(Connection& connection, const std::vector<std::string>& args, bool as_json,
    std::ostream& out, std::ostream& err)
{
    Options options;
    if (auto parsed = parse(args, options); !parsed) {
        err << "spawnctl: " << parsed.error().message() << "; try --help\n";
        return bad_command_line;
    }
    const auto& operands = options.operands;
    long long pid = 0;
    bool for_window = operands.size() == 2 && operands[0] == "window";
    // Takes 1 to 32767. whole_number fills `pid` as part of this test, so the pid is meaningful
    // only when for_exit is true.
    bool for_exit = operands.size() == 2 && operands[0] == "exit"
        && command_line::whole_number(operands[1], pid) && pid > 0 && pid < 32768;
    if (!for_window && !for_exit) {
        err << "spawnctl: wait-for: expected window TITLE or exit PID [--timeout MS]; try "
               "--help\n";
        return bad_command_line;
    }
    const std::string& title = operands[1];
    auto refused = [&](const std::string& why) {
        err << "spawnctl: wait-for: " << why << "\n";
        return not_found;
    };

    json wanted
        = for_window ? json { "window-created", "window-retitled" } : json { "process-ended" };
    if (auto s = ask(connection, "subscribe", { { "events", wanted } }); !s)
        return refused(s.error().message());

    auto found_window = [&](const json& window) {
        // format_reply is given the shape of a list-windows reply, so the single window is wrapped
        // in an array.
        out << format_reply("list-windows", json::array({ window }), as_json) << std::flush;
        return found;
    };
    auto found_end = [&](const json& data) {
        if (as_json)
            out << data.dump(2) << "\n";
        else if (data.contains("status"))
            out << "process " << pid << " ended with status " << data["status"].dump() << "\n";
        else
            out << "process " << pid << " is not running\n";
        out << std::flush;
        return found;
    };
    // What is there already: the events only tell of what comes after.
    auto look = [&]() -> std::optional<int> {
        auto listed
            = ask(connection, for_window ? "list-windows" : "list-processes", json::object());
        if (!listed)
            return refused(listed.error().message());
        const json& list = *listed;
        if (!list.is_array())
            return refused("unexpected reply " + list.dump());
        for (const json& entry : list) {
            // An entry without a title yields null, which equals no string, so it is passed over.
            if (for_window && entry.value("title", json()) == title)
                return found_window(entry);
            if (for_exit && entry.value("pid", json()) == pid) {
                // A zombie has ended but is still listed, so it counts as an end, with its status
                // if the entry has one. In any other state the process is still there and the wait
                // goes on.
                if (entry.value("state", "") != "zombie")
                    return std::nullopt;
                json data = { { "pid", pid } };
                if (entry.contains("status"))
                    data["status"] = entry["status"];
                return found_end(data);
            }
        }
        // A pid that is not listed counts as ended: the answer is "is not running", without a
        // status, and the exit status is still 0.
        if (for_exit)
            return found_end({ { "pid", pid } });
        return std::nullopt;
    };
    if (auto status = look())
        return *status;

    // One fixed deadline for the whole loop, so unrelated events do not extend the wait: with
    // 10000 ms, an event after 4000 leaves 6000. The first look is not counted in it.
    auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms);
    for (;;) {
        auto event = connection.next_event(milliseconds_left(deadline));
        // Two layers to unwrap: no value at all means the time ran out, while a value holding an
        // error means the connection failed.
        if (!event) {
            if (for_window)
                return refused("no window titled '" + title + "' within "
                    + std::to_string(options.timeout_ms) + " ms");
            return refused("process " + std::to_string(pid) + " did not end within "
                + std::to_string(options.timeout_ms) + " ms");
        }
        if (!*event)
            return refused(event->error().message());
        const json& e = **event;
        std::string name = e.value("event", "");
        // One branch is a temporary, so the conditional makes a copy, which the reference keeps
        // alive for this pass.
        const json& data = e.contains("data") ? e["data"] : json();
        if (name == "events-lost") {
            // Some went by unseen: look again.
            if (auto status = look())
                return *status;
        } else if (for_window && (name == "window-created" || name == "window-retitled")
            && data.is_object() && data.value("title", json()) == title) {
            return found_window(data);
        } else if (for_exit && name == "process-ended" && data.is_object()
            && data.value("pid", json()) == pid) {
            return found_end(data);
        }
    }
}

int print_events(Connection& connection, const std::vector<std::string>& args, std::ostream& out,
    std::ostream& err)
{
    Options options;
    // Replaces the ten-second default of Options before parsing, so that only an explicit
    // --timeout ends the printing.
    options.timeout_ms = -1;
    if (auto parsed = parse(args, options); !parsed) {
        err << "spawnctl: " << parsed.error().message() << "; try --help\n";
        return bad_command_line;
    }
    // Names are checked before anything is sent, so a misspelt one is a bad command line (2), not
    // a refusal by the host (1).
    const auto& known = EventHub::event_names();
    for (const auto& name : options.operands)
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            err << "spawnctl: events: no event '" << name << "'; try --help\n";
            return bad_command_line;
        }
    json subscribe = json::object();
    if (!options.operands.empty())
        subscribe["events"] = options.operands;
    if (!options.windows.empty()) {
        // Titles name the one window that has each now.
        auto listed = ask(connection, "list-windows", json::object());
        if (!listed) {
            err << "spawnctl: events: " << listed.error().message() << "\n";
            return not_found;
        }
        json ids = json::array();
        for (const auto& w : options.windows) {
            long long id = 0;
            // A number is always taken as an id and is not looked up in the list, so a window
            // whose title is "7" can only be chosen by its id.
            if (command_line::whole_number(w, id)) {
                ids.push_back(id);
                continue;
            }
            json titled = json::array();
            for (const json& window : *listed)
                if (window.value("title", json()) == w)
                    titled.push_back(window["id"]);
            // Two windows titled "Notes" with ids 3 and 5 stop the command with "2 windows are
            // titled 'Notes' (ids [3,5]): give an id".
            if (titled.size() != 1) {
                err << "spawnctl: events: "
                    << (titled.empty() ? "no window titled '" + w + "'"
                                       : std::to_string(titled.size()) + " windows are titled '" + w
                                   + "' (ids " + titled.dump() + "): give an id")
                    << "\n";
                return not_found;
            }
            ids.push_back(titled[0]);
        }
        subscribe["windows"] = ids;
    }
    if (auto s = ask(connection, "subscribe", subscribe); !s) {
        err << "spawnctl: events: " << s.error().message() << "\n";
        return not_found;
    }
    // Without a timeout the value is -1; the deadline is then just now, and the loop does not use
    // it.
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(options.timeout_ms, 0LL));
    // A count of 0 returns at once, after subscribing; a negative count never ends the loop.
    for (long long seen = 0; options.count < 0 || seen < options.count; ++seen) {
        auto event
            = connection.next_event(options.timeout_ms < 0 ? -1 : milliseconds_left(deadline));
        if (!event)
            return found; // the time asked for is over
        if (!*event)
            return found; // the system ended
        // Text that is not valid UTF-8 would make dump throw; the handler puts replacement
        // characters in instead. Flushing each line lets a reader on a pipe see the event as it
        // comes.
        out << (**event).dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
    }
    return found;
}

} // namespace spawn::automation
