/*
 * Answers automation requests: a line of JSON is checked for depth, parsed, matched to a command
 * and run, and the result or failure goes back as one line of JSON. Handlers check their arguments
 * on the calling thread, then pass closures to the kernel post, since the target is touched only
 * inside such closures. Failures travel as exceptions that handle() turns into error replies.
 * Waits are cut into short slices so that a stopping server or a departed client ends them.
 * Between requests the dispatcher keeps just the connection's event subscription.
 */
#include "CommandDispatcher.h"

#include "Commands.h"
#include "PngFile.h"
#include "winserver/KeyCodes.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>

namespace spawn::automation {

using nlohmann::json;

namespace {

// A failure with the class its reply will carry; what() becomes the "desc". handle() catches it
// ahead of std::exception, which it derives from, so the class is not lost.
struct CommandError : std::runtime_error {
    CommandError(std::string cls, const std::string& desc)
        : std::runtime_error(desc)
        , error_class(std::move(cls))
    {
    }
    std::string error_class;
};

// Being noreturn, it lets a caller use a value right after its check, as int_arg dereferences its
// optional once this has ruled out the empty case.
[[noreturn]] void invalid(const std::string& desc)
{
    throw CommandError("InvalidArgument", desc);
}

// A whole number that fits 32 bits. The parser keeps numbers past the
// signed 64-bit range as unsigned ones, which read as signed would wrap to
// small negative numbers.
std::optional<int> small_integer(const json& value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        return v > uint64_t(INT32_MAX) ? std::nullopt : std::optional<int>(int(v));
    }
    // Negative literals come this way, since the parser stores non-negative ones as unsigned: -5
    // passes, -3000000000 lies below INT32_MIN and gives nullopt.
    auto v = value.get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return int(v);
}

// The fallback stands in for an absent argument only. One that is present but wrong, such as null,
// "5" or 1.0, is an error even where a fallback exists.
int int_arg(const json& args, const char* name, std::optional<int> fallback = std::nullopt)
{
    auto it = args.find(name);
    if (it == args.end()) {
        if (fallback)
            return *fallback;
        invalid(std::string("missing argument '") + name + "'");
    }
    if (!it->is_number_integer())
        invalid(std::string("argument '") + name + "' must be an integer");
    // The type is already known to be right here, so an empty result can only mean the number does
    // not fit, which earns its own message.
    auto v = small_integer(*it);
    if (!v)
        invalid(std::string("argument '") + name + "' out of range");
    return *v;
}

// The values are single bits and exactly one is accepted, so 3 (left and right together) is
// refused. Without the argument the left button is meant.
int button_arg(const json& args)
{
    int b = int_arg(args, "button", 1);
    if (b != 1 && b != 2 && b != 4)
        invalid("button must be 1 (left), 2 (right) or 4 (middle)");
    return b;
}

// A key from {"character": "a" | 97, "keycode": N, "modifiers": N}: a lone
// character brings its usual key code and Shift where needed, a lone key code
// the character that key types, as a keyboard's would.
ws::keys::Stroke key_arg(const json& args)
{
    // The steps below build on each other and their order matters: the character may fill in the
    // whole stroke, then explicit modifiers and key code replace parts of it, and the character is
    // derived last, from the final modifiers.
    ws::keys::Stroke stroke;
    bool has_char = args.contains("character");
    if (has_char) {
        const json& c = args["character"];
        if (c.is_string()) {
            // The size counts bytes, so "é" in UTF-8 has two and is refused; a single byte above
            // 127 can be given as a number instead, such as 233.
            const auto& s = c.get_ref<const std::string&>();
            if (s.size() != 1)
                invalid("character must be one byte");
            stroke.character = static_cast<uint8_t>(s[0]);
        } else if (auto v = small_integer(c); v && *v >= 0 && *v <= 255) {
            stroke.character = static_cast<uint8_t>(*v);
        } else {
            invalid("character must be a one-character string or 0..255");
        }
        // A known character replaces the whole stroke, key code and modifiers included. An unknown
        // one keeps just its byte, with the other fields at their defaults unless the arguments
        // set them.
        if (auto known = ws::keys::stroke_for_character(static_cast<char>(stroke.character)))
            stroke = *known;
    }
    // Given modifiers replace those the character brought instead of adding to them: "A" with
    // "modifiers": 0 loses its Shift but stays the character "A".
    if (args.contains("modifiers")) {
        int mods = int_arg(args, "modifiers");
        if (mods < 0 || mods > 255)
            invalid("modifiers must be 0..255");
        stroke.modifiers = static_cast<uint8_t>(mods);
    }
    if (args.contains("keycode")) {
        int code = int_arg(args, "keycode");
        if (code < 0 || code > 255)
            invalid("keycode must be 0..255");
        stroke.keycode = static_cast<uint8_t>(code);
        // Needs the modifiers already in place, since the same key types different characters with
        // and without Shift. A character given by the caller is left as it is.
        if (!has_char)
            stroke.character = ws::keys::character_for_key(stroke.keycode, stroke.modifiers);
    } else if (!has_char) {
        invalid("a key needs a character or a keycode");
    }
    return stroke;
}

// {"keys": ["ctrl+a", "Return", ...]}: chords by name, pressed in turn.
constexpr std::size_t max_keys_per_request = 64;

// Parses the whole list before returning, so a bad name in the last place means that no key of the
// request is pressed.
std::vector<ws::keys::Stroke> chords_arg(const json& keys)
{
    if (!keys.is_array() || keys.empty())
        invalid("'keys' must be a non-empty array of key names");
    if (keys.size() > max_keys_per_request)
        invalid("at most " + std::to_string(max_keys_per_request) + " keys in one request");
    std::vector<ws::keys::Stroke> chords;
    for (const auto& key : keys) {
        if (!key.is_string())
            invalid("'keys' must hold strings such as \"ctrl+a\" or \"Return\"");
        auto chord = ws::keys::parse_chord(key.get_ref<const std::string&>());
        // parse_chord answers with either a stroke or a message; the message goes to the client as
        // the error text.
        if (auto* error = std::get_if<std::string>(&chord))
            invalid(*error);
        chords.push_back(std::get<ws::keys::Stroke>(chord));
    }
    return chords;
}

json rect_json(const ws::Rect& r)
{
    return { { "x", r.x }, { "y", r.y }, { "width", r.width }, { "height", r.height } };
}

json window_json(const ws::WindowInfo& w)
{
    return { { "id", w.id }, { "owner", w.owner }, { "title", w.title },
        { "rect", rect_json(w.rect) }, { "active", w.active } };
}

// The character that starts at text[at], named for a message, and its length
// in bytes: character 'é' (U+00E9), character U+0001 for one that does not
// print, or byte 0xC3 when the text is not UTF-8 there.
std::pair<std::string, std::size_t> name_character(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    // Read as unsigned: char may be signed, and a negative lead would pass the < 0x80 test as if
    // it were ASCII.
    uint8_t lead = byte(at);
    // The lead byte's top bits give the length of the sequence; 0 marks a byte that cannot start
    // one, such as a stray continuation byte.
    std::size_t length = lead < 0x80 ? 1
        : (lead & 0xE0) == 0xC0      ? 2
        : (lead & 0xF0) == 0xE0      ? 3
        : (lead & 0xF8) == 0xF0      ? 4
                                     : 0;
    // Strips the length bits from the lead. For 'é' (C3 A9) the length is 2 and the mask 0x7F >> 2
    // = 0x1F, leaving 3; the loop then makes 3 << 6 | 0x29 = 0xE9.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // A sequence cut off by the end of the text or by a byte that is not 10xxxxxx falls back
        // to the single-byte naming below. The bounds test comes first so that nothing past the
        // end is read.
        if (at + i >= text.size() || (byte(at + i) & 0xC0) != 0x80) {
            length = 0;
            break;
        }
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    char hex[16];
    if (length == 0) {
        snprintf(hex, sizeof hex, "0x%02X", lead);
        return { std::string("byte ") + hex + " (not UTF-8)", 1 };
    }
    snprintf(hex, sizeof hex, "U+%04X", code);
    // Leaves out the control characters 0x00-0x1F, 0x7F and 0x80-0x9F, which would be invisible or
    // disturb a terminal; they are named by code alone.
    bool prints = code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0);
    return { prints ? "character '" + std::string(text.substr(at, length)) + "' (" + hex + ")"
                    : "character " + std::string(hex),
        length };
}

// Where a pointer event with a window's coordinates lands on the screen; far
// outside stays far outside (the server keeps the pointer on the screen).
int on_screen(int inside, int origin)
{
    // The sum is made in 64 bits because both parts may be near the int limits: 2147483647 inside
    // a window at x = 10 would overflow an int, and here it stays 2147483647.
    return static_cast<int>(
        std::clamp<long long>(static_cast<long long>(inside) + origin, INT32_MIN, INT32_MAX));
}

// {"window": ID or "TITLE"}; nullopt without one.
std::optional<WindowName> window_arg(const json& args)
{
    auto it = args.find("window");
    if (it == args.end())
        return std::nullopt;
    if (it->is_string()) {
        // An empty title is refused here because untitled windows would otherwise match it.
        if (it->get_ref<const std::string&>().empty())
            invalid("'window' must be a window id or a title, not \"\"");
        return WindowName { std::nullopt, it->get<std::string>() };
    }
    // Anything that is not a whole number in 32 bits ends up here as nullopt, so 1.5, true and
    // 3000000000 get the same message.
    auto id = small_integer(*it);
    if (!id)
        invalid("'window' must be a window id or a title");
    return WindowName { *id, {} };
}

// The one window that `name` names, or why there is none.
std::variant<ws::WindowInfo, std::string> find_window(
    const std::vector<ws::WindowInfo>& windows, const WindowName& name)
{
    // Points into `windows`, so it is good only during this call; the match is returned as a copy.
    std::vector<const ws::WindowInfo*> found;
    // An id, when there is one, decides alone; the title is compared exactly, case included.
    for (const auto& w : windows)
        if (name.id ? w.id == *name.id : w.title == name.title)
            found.push_back(&w);
    if (found.size() == 1)
        return *found.front();
    if (name.id)
        return "no window " + std::to_string(*name.id);
    if (found.empty())
        return "no window titled '" + name.title + "'";
    // A title is no name when several share it: the script says which.
    std::string ids;
    // Two windows titled 'Notes' with ids 3 and 7 give "2 windows are titled 'Notes' (ids 3, 7):
    // give an id".
    for (const auto* w : found)
        ids += (ids.empty() ? "" : ", ") + std::to_string(w->id);
    return std::to_string(found.size()) + " windows are titled '" + name.title + "' (ids " + ids
        + "): give an id";
}

} // namespace

// The target is kept by reference and posted closures refer to it too, so it must outlive both
// this object and any closure still waiting to run.
CommandDispatcher::CommandDispatcher(AutomationTarget& target, KernelPost post)
    : m_target(target)
    , m_post(std::move(post))
{
}

json CommandDispatcher::greeting()
{
    return { { "greeting", { { "program", "spawnhost" }, { "protocol", 1 } } } };
}

// Scans the bytes without parsing, so its own cost in stack does not grow with the depth. With
// limit 1, "[[1]]" is too deep at the second bracket, while "[1],[2]" never passes depth 1.
bool nested_deeper_than(std::string_view text, int limit)
{
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped whatever it is, so \" does not end the
            // string, and in \\" the second backslash is used up and the quote does end it.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// dump without indentation escapes line breaks inside strings, which keeps a reply on one line.
// The default error handler would throw on bytes that are not UTF-8.
static std::string reply_line(const json& reply)
{
    // Titles, region names and arguments come from guests and need not be
    // UTF-8: bytes that are not are sent as U+FFFD.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string CommandDispatcher::handle_line(std::string_view line)
{
    auto error = [](const char* error_class, const std::string& desc) {
        return reply_line({ { "error", { { "class", error_class }, { "desc", desc } } } });
    };
    // Every step on a deep tree recurses (copying, comparing, freeing): such a
    // request is refused before it becomes one.
    if (nested_deeper_than(line, max_nesting))
        return error("ParseError", "nested deeper than " + std::to_string(max_nesting) + " levels");
    try {
        // With exceptions switched off, a syntax error comes back as a discarded value, which must
        // be tested before anything else is done with it.
        json request = json::parse(line, nullptr, false);
        if (request.is_discarded())
            return error("ParseError", "not valid JSON");
        return reply_line(handle(request));
    } catch (const std::exception& e) {
        // Nothing one client sends may end the host.
        return error("GenericError", e.what());
    }
}

// Runs one parsed request and turns every standard exception from its handler into an error reply.
json CommandDispatcher::handle(const json& request)
{
    json reply;
    try {
        // The order of the tests matters: the const operator[] may be used only on an object that
        // has the key.
        if (!request.is_object() || !request.contains("execute") || !request["execute"].is_string())
            throw CommandError("InvalidRequest", "expected {\"execute\": NAME, ...}");
        // Missing arguments count as an empty object, but an explicit null is kept as null and
        // refused by the next test.
        json args = request.value("arguments", json::object());
        if (!args.is_object())
            throw CommandError("InvalidRequest", "\"arguments\" must be an object");
        reply = { { "return", execute(request["execute"].get<std::string>(), args) } };
    } catch (const CommandError& e) {
        // The most specific types are caught first; a std::exception handler placed above would
        // take them all and report GenericError.
        reply = { { "error", { { "class", e.error_class }, { "desc", e.what() } } } };
    } catch (const json::exception& e) {
        // Thrown when a handler reads an argument as the wrong type, for example screenshot with
        // "pointer": "yes".
        reply = { { "error", { { "class", "InvalidArgument" }, { "desc", e.what() } } } };
    } catch (const std::exception& e) {
        reply = { { "error", { { "class", "GenericError" }, { "desc", e.what() } } } };
    }
    // Done after the catches so that error replies carry the id as well. A request that is not an
    // object has none to copy.
    if (request.is_object() && request.contains("id"))
        reply["id"] = request["id"];
    return reply;
}

// True once the future is ready, false when the time is up; throws if the server stops or the
// client goes first.
template<class Future>
bool CommandDispatcher::wait_ready(Future& future, std::chrono::milliseconds timeout) const
{
    using namespace std::chrono;
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
        // With 120 ms to go the waits are at most 50, 50 and about 20 ms, so cancelling is noticed
        // within some 50 ms. The lower clamp turns a passed deadline into a plain look at the
        // future.
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (future.wait_for(std::clamp(left, milliseconds(0), milliseconds(50)))
            == std::future_status::ready)
            return true;
        if (cancel && cancel->load())
            throw CommandError("GenericError", "the system is shutting down");
        if (client_gone && client_gone())
            throw CommandError("GenericError", "the client has gone");
        // Tested after the wait, so a timeout of 0 still finds a future that is ready already.
        if (steady_clock::now() >= deadline)
            return false;
    }
}

// Passes the called name on, since one handler may serve several commands and tell them apart by
// it.
json CommandDispatcher::execute(const std::string& name, const json& args)
{
    const Command* command = find_command(name);
    if (!command)
        throw CommandError("CommandNotFound", "no command '" + name + "'");
    return (this->*command->execute)(name, args);
}

template<class F> auto CommandDispatcher::on_kernel(F f)
{
    // Runs f on the kernel thread and waits for its result.
    using R = decltype(f());
    // Shared with the posted closure, which may still run after the wait below has given up. So f
    // must own what it uses, apart from the target, and must not refer to locals of its caller.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = task->get_future();
    m_post([task] { (*task)(); });
    if (!wait_ready(result, kernel_timeout))
        throw CommandError("Timeout", "the kernel did not answer");
    // Also rethrows, on this thread, an exception that f threw on the kernel thread.
    return result.get();
}

// All events go in during one kernel turn, in order. If the window is not found nothing is
// injected, and the reason comes back as a value to be thrown on this thread.
json CommandDispatcher::inject(
    std::vector<ws::InputEvent> events, const std::optional<WindowName>& window)
{
    auto refused = on_kernel([&target = m_target, events, window]() mutable {
        std::optional<std::string> why;
        if (window) {
            // Found in the turn that moves the pointer: it cannot move in between.
            auto found = find_window(target.list_windows(), *window);
            if (auto* message = std::get_if<std::string>(&found))
                return why = *message;
            const ws::Rect& rect = std::get<ws::WindowInfo>(found).rect;
            for (auto& e : events)
                if (e.kind == ws::InputEvent::Kind::PointerMove) {
                    // Only moves carry a position to shift: with the window at x = 100, a move to
                    // 5 lands at 105. Button events follow the pointer and stay unchanged.
                    e.x = on_screen(e.x, rect.x);
                    e.y = on_screen(e.y, rect.y);
                }
        }
        for (const auto& e : events)
            target.inject_input(e);
        return why;
    });
    if (refused)
        invalid(*refused);
    return json::object();
}

// Sleeps in slices of at most 50 ms for the same reason as wait_ready, with the last slice cut to
// what is left. A length of 0 returns at once.
void CommandDispatcher::pause(std::chrono::milliseconds length) const
{
    using namespace std::chrono;
    auto deadline = steady_clock::now() + length;
    for (auto now = steady_clock::now(); now < deadline; now = steady_clock::now()) {
        if (cancel && cancel->load())
            throw CommandError("GenericError", "the system is shutting down");
        if (client_gone && client_gone())
            throw CommandError("GenericError", "the client has gone");
        std::this_thread::sleep_for(
            std::min<steady_clock::duration>(milliseconds(50), deadline - now));
    }
}

using ws::InputEvent;

json CommandDispatcher::pointer_move(const std::string&, const json& args)
{
    return inject(
        { InputEvent::pointer_move(int_arg(args, "x"), int_arg(args, "y")) }, window_arg(args));
}

// Serves click, pointer-press and pointer-release. Press and release may leave out the position
// and then act where the pointer is.
json CommandDispatcher::pointer_button(const std::string& name, const json& args)
{
    std::vector<InputEvent> events;
    bool has_x = args.contains("x"), has_y = args.contains("y");
    if (has_x != has_y)
        invalid("give both x and y, or neither");
    if (name == "click" && !has_x)
        invalid("click needs x and y");
    auto window = window_arg(args);
    if (window && !has_x)
        invalid("'window' needs x and y inside it");
    if (has_x)
        events.push_back(InputEvent::pointer_move(int_arg(args, "x"), int_arg(args, "y")));
    int button = button_arg(args);
    // Each test excludes the opposite command, so a click passes both and gets a press followed by
    // a release.
    if (name != "pointer-release")
        events.push_back(InputEvent::pointer_button(button, true));
    if (name != "pointer-press")
        events.push_back(InputEvent::pointer_button(button, false));
    return inject(std::move(events), window);
}

json CommandDispatcher::drag(const std::string&, const json& args)
{
    int button = button_arg(args);
    // Both ends are translated with the same window position, looked up once, even if the drag
    // itself moves that window.
    return inject({ InputEvent::pointer_move(int_arg(args, "x1"), int_arg(args, "y1")),
                      InputEvent::pointer_button(button, true),
                      InputEvent::pointer_move(int_arg(args, "x2"), int_arg(args, "y2")),
                      InputEvent::pointer_button(button, false) },
        window_arg(args));
}

json CommandDispatcher::key(const std::string& name, const json& args)
{
    std::vector<InputEvent> events;
    // "keys" takes precedence: when it is present, "character", "keycode" and "modifiers" are not
    // looked at.
    if (auto keys = args.find("keys"); keys != args.end()) {
        for (const auto& chord : chords_arg(*keys)) {
            // The two flags ask for the press half and the release half: key-press passes true and
            // false, key-release false and true, other names both.
            auto strokes
                = ws::keys::chord_events(chord, name != "key-release", name != "key-press");
            events.insert(events.end(), strokes.begin(), strokes.end());
        }
        return inject(std::move(events));
    }
    auto k = key_arg(args);
    if (name != "key-release")
        events.push_back(InputEvent::key(k.character, k.keycode, k.modifiers, true));
    if (name != "key-press")
        events.push_back(InputEvent::key(k.character, k.keycode, k.modifiers, false));
    return inject(std::move(events));
}

json CommandDispatcher::type(const std::string&, const json& args)
{
    if (!args.contains("text") || !args["text"].is_string())
        invalid("type needs a string 'text'");
    int delay = int_arg(args, "delay_ms", 0);
    if (delay < 0 || delay > max_typing_delay_ms)
        invalid("delay_ms must be 0.." + std::to_string(max_typing_delay_ms));
    // Every character is checked before the first is typed.
    const auto& text = args["text"].get_ref<const std::string&>();
    std::vector<InputEvent> events;
    // Goes byte by byte, so a character outside ASCII is looked up by its first byte;
    // name_character is what makes the message show it whole.
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto k = ws::keys::stroke_for_character(text[at]);
        if (!k)
            invalid("no key types the " + name_character(text, at).first);
        events.push_back(InputEvent::key(k->character, k->keycode, k->modifiers, true));
        events.push_back(InputEvent::key(k->character, k->keycode, k->modifiers, false));
    }
    if (delay == 0)
        return inject(std::move(events));
    // Events lie in pairs, press at i and release at i + 1, and each pair is one kernel turn.
    // Three characters at 100 ms take two pauses, as none comes before the first. If a pause is
    // cut short, what was typed so far stays typed.
    for (std::size_t i = 0; i < events.size(); i += 2) {
        if (i > 0)
            pause(std::chrono::milliseconds(delay));
        inject({ events[i], events[i + 1] });
    }
    return json::object();
}

json CommandDispatcher::wait_idle(const std::string&, const json& args)
{
    int timeout = int_arg(args, "timeout_ms", 10000);
    if (timeout < 0)
        invalid("timeout_ms must not be negative");
    // Shared with the kernel thread, which may call back after we gave up.
    struct Waiter {
        std::promise<void> promise;
        std::atomic<bool> fired { false };
        std::atomic<bool> gave_up { false };
    };
    auto waiter = std::make_shared<Waiter>();
    auto idle = waiter->promise.get_future();
    m_post([&target = m_target, waiter] {
        target.when_idle(
            [waiter] {
                // exchange lets only the first call set the promise; a second set_value would
                // throw on the kernel thread.
                if (!waiter->fired.exchange(true))
                    waiter->promise.set_value();
            },
            [waiter] { return !waiter->gave_up.load(); });
    });
    bool ready = false;
    try {
        ready = wait_ready(idle, std::chrono::milliseconds(timeout));
    } catch (...) {
        // Set on every way out without an answer, so that the closure handed to when_idle starts
        // to answer false and the kernel side can tell that nobody waits.
        waiter->gave_up = true;
        throw;
    }
    if (!ready) {
        waiter->gave_up = true;
        throw CommandError("Timeout", "not idle within " + std::to_string(timeout) + " ms");
    }
    return json::object();
}

json CommandDispatcher::screenshot(const std::string&, const json& args)
{
    if (!args.contains("path") || !args["path"].is_string())
        invalid("screenshot needs a string 'path'");
    auto path = args["path"].get<std::string>();
    bool pointer = args.value("pointer", true);
    // By id only: a title, which the input commands accept, is refused here by int_arg.
    std::optional<int> window;
    if (args.contains("window"))
        window = int_arg(args, "window");
    // "pointer" matters for the whole screen alone; a window capture does not receive it.
    auto image = on_kernel([&target = m_target, window, pointer] {
        return window ? target.capture_window(*window) : target.capture_screen(pointer);
    });
    if (!image)
        throw CommandError("InvalidArgument",
            window ? "no window " + std::to_string(*window) : std::string("no screen"));
    // Encoding and writing happen on this thread, after the kernel turn, so a slow disk does not
    // hold up the kernel thread.
    if (auto written = write_png(path, *image); !written)
        throw CommandError("GenericError", written.error().message());
    return { { "path", path }, { "width", image->width }, { "height", image->height } };
}

json CommandDispatcher::list_windows(const std::string&, const json&)
{
    auto windows = on_kernel([&target = m_target] { return target.list_windows(); });
    json out = json::array();
    for (const auto& w : windows)
        out.push_back(window_json(w));
    return out;
}

// activate-window, raise-window, close-window {"window": ID or "TITLE"}:
// the window as it is afterwards.
json CommandDispatcher::window_request(const std::string& name, const json& args)
{
    auto window = window_arg(args);
    if (!window)
        invalid("missing argument 'window'");
    auto request = name == "activate-window" ? WindowRequest::Activate
        : name == "raise-window"             ? WindowRequest::Raise
                                             : WindowRequest::Close;
    // Finding the window, asking and looking again share one kernel turn, so the id cannot come to
    // mean another window in between.
    auto done = on_kernel(
        [&target = m_target, window, request]() -> std::variant<ws::WindowInfo, std::string> {
            auto found = find_window(target.list_windows(), *window);
            if (std::holds_alternative<std::string>(found))
                return found;
            int id = std::get<ws::WindowInfo>(found).id;
            if (!target.request_window(id, request))
                return std::string("windows cannot be asked that here");
            // Lists again to report the state after the request. A window that is gone by then, as
            // after a close, is reported as it was found before.
            for (const auto& w : target.list_windows())
                if (w.id == id)
                    return w;
            return found;
        });
    if (auto* why = std::get_if<std::string>(&done))
        invalid(*why);
    return window_json(std::get<ws::WindowInfo>(done));
}

json CommandDispatcher::list_processes(const std::string&, const json&)
{
    auto processes = on_kernel([&target = m_target] { return target.list_processes(); });
    json out = json::array();
    for (const auto& p : processes) {
        json regions = json::array();
        for (const auto& r : p.regions)
            regions.push_back({ { "name", r.name }, { "address", r.address }, { "size", r.size } });
        json entry = { { "pid", p.pid }, { "parent", p.parent }, { "arguments", p.arguments },
            { "state", p.state }, { "regions", regions } };
        // Left out, not sent as null, for a process without a status.
        if (p.status)
            entry["status"] = *p.status;
        out.push_back(std::move(entry));
    }
    return out;
}

// {"events": [NAME, ...]}: only those; all of them without it.
json CommandDispatcher::subscribe(const std::string&, const json& args)
{
    // A set drops repeated names and sorts them, so the reply may list them in another order than
    // the request. An empty "events" array leaves it empty and thus means all events, like leaving
    // it out.
    std::set<std::string> names;
    if (auto wanted = args.find("events"); wanted != args.end()) {
        if (!wanted->is_array())
            invalid("'events' must be an array of event names");
        const auto& known = EventHub::event_names();
        for (const auto& n : *wanted) {
            if (!n.is_string()
                || std::find(known.begin(), known.end(), n.get_ref<const std::string&>())
                    == known.end())
                invalid("no event " + n.dump());
            names.insert(n.get<std::string>());
        }
    }
    std::set<int> windows;
    if (auto wanted = args.find("windows"); wanted != args.end()) {
        // The limit counts the array as sent, before repeated ids collapse in the set.
        if (!wanted->is_array() || wanted->size() > EventHub::max_windows_per_subscription)
            invalid("'windows' must be an array of at most "
                + std::to_string(EventHub::max_windows_per_subscription) + " window ids");
        for (const auto& id : *wanted) {
            auto v = small_integer(id);
            if (!v)
                invalid("'windows' must hold window ids, not " + id.dump());
            windows.insert(*v);
        }
    }
    if (!events)
        throw CommandError("GenericError", "this channel has no events");
    // Reached only once all arguments have passed, so a malformed request leaves an earlier
    // subscription in place; a good one replaces it.
    m_subscription = events->subscribe(names, windows);
    if (!m_subscription)
        throw CommandError("GenericError", "cannot subscribe: out of descriptors");
    json list = json::array();
    for (const auto& n : names.empty() ? EventHub::event_names()
                                       : std::vector<std::string>(names.begin(), names.end()))
        list.push_back(n);
    json reply = { { "events", list } };
    if (!windows.empty())
        reply["windows"] = windows;
    return reply;
}

json CommandDispatcher::unsubscribe(const std::string&, const json&)
{
    m_subscription.reset();
    return json::object();
}

json CommandDispatcher::quit(const std::string&, const json& args)
{
    int status = int_arg(args, "status", 0);
    // Posted without waiting for it to run: the reply says that the request was handed over, not
    // that quitting is done.
    m_post([&target = m_target, status] { target.quit(status); });
    return json::object();
}

json CommandDispatcher::mark(const std::string& name, const json& args)
{
    if (!args.contains("name") || !args["name"].is_string())
        invalid("mark needs a string 'name'");
    auto mark_name = args["name"].get<std::string>();
    // Taken once idle, where a replay can find the same moment again.
    wait_idle(name, args);
    auto marked = on_kernel([&target = m_target, mark_name] { return target.mark(mark_name); });
    if (!marked)
        throw CommandError("GenericError", marked.error().message());
    return json::object();
}

json CommandDispatcher::paint_flash(const std::string&, const json& args)
{
    if (!args.contains("on") || !args["on"].is_boolean())
        invalid("paint-flash needs a boolean 'on'");
    bool on = args["on"].get<bool>();
    // Checked even when "on" is false, so a bad duration is refused either way.
    int length = int_arg(args, "duration_ms", 100);
    if (length < 1 || length > 60000)
        invalid("duration_ms must be 1..60000");
    auto set = on_kernel([&target = m_target, on, length] {
        return target.set_paint_flash(on, std::chrono::milliseconds(length));
    });
    if (!set)
        throw CommandError("GenericError", set.error().message());
    return json::object();
}

json CommandDispatcher::list_commands(const std::string&, const json&)
{
    json names = json::array();
    for (const Command& command : commands())
        names.push_back(command.name);
    return names;
}

} // namespace spawn::automation
