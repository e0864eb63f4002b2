/*
 * Turns the words of a spawnctl command line into the JSON arguments of an automation request, and
 * holds the table that ties a request's name, its handler and its command-line word together. A
 * row's converter checks the words and returns either a JSON object or a message, and the pointer
 * commands first pull `--window W` out so that the numbers left can be counted. Optional values
 * that were not given are left out of the object instead of being filled with a default here.
 * Lookups return pointers into the one static table.
 */
#include "Commands.h"

#include "CommandDispatcher.h"
#include "winserver/KeyCodes.h"

#include <charconv>
#include <optional>

namespace spawn::automation {

using nlohmann::json;
using Words = std::vector<std::string>;
using Arguments = Expected<json>;

namespace {

// The whole string has to be a decimal number that fits an int: "-5" gives -5, while "", "+5", "
// 5", "12a" and an overflowing value give nullopt. Other code here relies on that to tell an id
// from a title.
std::optional<int> to_int(const std::string& s)
{
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops happily at the first character it can't use, so "12a" parses as 12 with
    // `end` at the 'a'; comparing `end` with the end of the string is what refuses it.
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// The words from `from` on as min to max numbers, or what is wrong.
Expected<void> numbers(
    const Words& words, std::size_t from, std::size_t min, std::size_t max, std::vector<int>& out)
{
    // `words` must hold at least the command's own word, since the messages quote words[0] and the
    // subtraction is unsigned. For "move 10 20" with `from` 1, n is 2.
    std::size_t n = words.size() - from;
    if (n < min || n > max)
        return Error::because(words[0] + ": wrong number of arguments");
    for (std::size_t i = from; i < words.size(); ++i) {
        auto v = to_int(words[i]);
        if (!v)
            return Error::because(words[0] + ": not a number: " + words[i]);
        // Values are appended as they are read, so after an error `out` may hold the numbers
        // before the bad word; the callers here drop it then.
        out.push_back(*v);
    }
    return {};
}

// Takes `--window W` out of the words: W is a window id when it is a
// number, a title otherwise. Null (and `window` unset) without one.
Expected<void> take_window(Words& words, json& window)
{
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] != "--window")
            continue;
        if (i + 1 >= words.size() || words[i + 1].empty())
            return Error::because(words[0] + ": --window takes a window id or title");
        // A null `window` doubles as the mark that no --window was seen yet, so callers must pass
        // in a fresh null value.
        if (!window.is_null())
            return Error::because(words[0] + ": one --window only");
        // A title made up wholly of digits is taken as an id: `--window 42` gives the number 42,
        // `--window 42a` the string.
        auto id = to_int(words[i + 1]);
        window = id ? json(*id) : json(words[i + 1]);
        words.erase(words.begin() + std::ptrdiff_t(i), words.begin() + std::ptrdiff_t(i) + 2);
        // The erase moves the next unread word to index i, so i steps back before the loop's ++i.
        // In "press --window 7 10 20" the match is at 1, the words become "press 10 20", and the
        // scan goes on at 1 with "10". As i starts at 1, the step back can't wrap below zero.
        --i;
    }
    return {};
}

// Pointer commands' words: numbers, and --window W anywhere among them.
template<std::size_t min, std::size_t max>
Expected<std::vector<int>> pointer_words(const Words& given, json& window)
{
    // Works on a copy because take_window erases words. The window has to go before the counting:
    // "move --window 7 10 20" would otherwise have four arguments and fail on "--window" as a
    // number.
    Words words = given;
    if (auto taken = take_window(words, window); !taken)
        return taken.error();
    std::vector<int> v;
    if (auto counted = numbers(words, 1, min, max, v); !counted)
        return counted.error();
    return v;
}

// The request's arguments, with the window when one was named.
json with_window(json arguments, const json& window)
{
    // Without a window the key is absent, not null, so the request looks the same as one that
    // never mentioned it.
    if (!window.is_null())
        arguments["window"] = window;
    return arguments;
}

// "move 10 20 --window Editor" becomes {"x": 10, "y": 20, "window": "Editor"}. The template bounds
// guarantee that v has exactly two entries here.
Arguments move_arguments(const Words& words, const std::string&)
{
    json window;
    auto parsed = pointer_words<2, 2>(words, window);
    if (!parsed)
        return parsed.error();
    auto& v = *parsed;
    return with_window({ { "x", v[0] }, { "y", v[1] } }, window);
}

// [BUTTON], or X Y [BUTTON]: move there first.
Arguments press_arguments(const Words& words, const std::string&)
{
    json window;
    auto parsed = pointer_words<0, 3>(words, window);
    if (!parsed)
        return parsed.error();
    auto& v = *parsed;
    // Starts from an empty object so that a bare "press" yields {} and not a JSON null.
    json a = with_window(json::object(), window);
    if (v.size() >= 2) {
        a["x"] = v[0];
        a["y"] = v[1];
    }
    // The count alone tells the forms apart: "press 3" is a button, "press 10 20" a position,
    // "press 10 20 3" both. With one or three numbers the button is the last, hence back().
    if (v.size() == 1 || v.size() == 3)
        a["button"] = v.back();
    return a;
}

// The four coordinates are required and a fifth number is the button; pointer_words<4, 5> has
// refused other counts before v is indexed.
Arguments drag_arguments(const Words& words, const std::string&)
{
    json window;
    auto parsed = pointer_words<4, 5>(words, window);
    if (!parsed)
        return parsed.error();
    auto& v = *parsed;
    json a = { { "x1", v[0] }, { "y1", v[1] }, { "x2", v[2] }, { "y2", v[3] } };
    if (v.size() == 5)
        a["button"] = v[4];
    return with_window(a, window);
}

// Unlike press, the position is required, so a lone number is an error and not a button.
Arguments click_arguments(const Words& words, const std::string&)
{
    json window;
    auto parsed = pointer_words<2, 3>(words, window);
    if (!parsed)
        return parsed.error();
    auto& v = *parsed;
    json a = { { "x", v[0] }, { "y", v[1] } };
    if (v.size() == 3)
        a["button"] = v[2];
    return with_window(a, window);
}

// W: a window id, or a title (several words are one title).
Arguments window_arguments(const Words& words, const std::string&)
{
    if (words.size() < 2)
        return Error::because(words[0] + ": expected a window id or title");
    std::string title = words[1];
    for (std::size_t i = 2; i < words.size(); ++i)
        title += " " + words[i];
    // A number is looked for only when there is a single word: "activate 12" names window id 12,
    // "activate 12 Monkeys" the title "12 Monkeys".
    auto id = words.size() == 2 ? to_int(title) : std::nullopt;
    return json { { "window", id ? json(*id) : json(title) } };
}

// KEY...: chords such as a, Return, ctrl+a, shift+Tab or code=200, checked
// here with the table the host uses, so a typo is a bad command line.
Arguments key_arguments(const Words& words, const std::string&)
{
    if (words.size() < 2)
        return Error::because(words[0] + ": expected KEY...");
    json keys = json::array();
    for (std::size_t i = 1; i < words.size(); ++i) {
        auto chord = ws::keys::parse_chord(words[i]);
        if (auto* error = std::get_if<std::string>(&chord))
            return Error::because(words[0] + ": " + *error);
        // The word goes into the request as typed; the parsed chord serves as a check and is
        // dropped. One bad chord refuses the whole command, so no earlier key of the list is sent
        // by itself.
        keys.push_back(words[i]);
    }
    return json { { "keys", keys } };
}

// [--delay MS] TEXT
Arguments type_arguments(const Words& words, const std::string&)
{
    json a = json::object();
    std::size_t text = 1;
    // --delay counts as an option only when exactly four words are there. "type --delay" therefore
    // types the text "--delay", and "type --delay 5" fails the count below.
    if (words.size() == 4 && words[1] == "--delay") {
        auto delay = to_int(words[2]);
        if (!delay || *delay < 0 || *delay > CommandDispatcher::max_typing_delay_ms)
            return Error::because("type: --delay takes 0.."
                + std::to_string(CommandDispatcher::max_typing_delay_ms) + " ms, not " + words[2]);
        a["delay_ms"] = *delay;
        text = 3;
    }
    // `text` is the index the text must have, and it must be the last word: 1 without a delay (two
    // words), 3 with one (four words). Unquoted text of several words is refused, not joined, as
    // its spacing would already be lost.
    if (words.size() != text + 1)
        return Error::because(
            std::string("type: expected [--delay MS] TEXT, the text one argument"));
    a["text"] = words[text];
    return a;
}

// [NUMBER] as the argument `name`.
template<const char* name> Arguments optional_number(const Words& words, const std::string&)
{
    // With no number the result is {}, so the handler can tell "not given" from 0.
    std::vector<int> v;
    if (auto counted = numbers(words, 1, 0, 1, v); !counted)
        return counted.error();
    json a = json::object();
    if (!v.empty())
        a[name] = v[0];
    return a;
}
// Named arrays because a string literal can't be a template argument; their contents become the
// JSON keys of optional_number.
constexpr char timeout_ms[] = "timeout_ms";
constexpr char status[] = "status";

Arguments screenshot_arguments(const Words& words, const std::string& cwd)
{
    std::vector<std::string> rest;
    bool pointer = true;
    // --no-pointer may stand anywhere after the command's word; what remains is read by position.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--no-pointer")
            pointer = false;
        else
            rest.push_back(words[i]);
    }
    if (rest.empty() || rest.size() > 2)
        return Error::because(std::string("screenshot: expected PATH [WINDOW_ID]"));
    std::string path = rest[0];
    // With cwd "/tmp", "shot.png" becomes "/tmp/shot.png". Indexing an empty string at 0 reads its
    // terminating null, so an empty path takes this branch too.
    if (path[0] != '/')
        path = cwd + "/" + path;
    json a = { { "path", path }, { "pointer", pointer } };
    if (rest.size() == 2) {
        // The window must be an id here; a title is refused, unlike in the window and pointer
        // commands.
        auto id = to_int(rest[1]);
        if (!id)
            return Error::because("screenshot: not a window id: " + rest[1]);
        a["window"] = *id;
    }
    return a;
}

// A name with spaces has to be quoted into one argument, as words are not joined here.
Arguments mark_arguments(const Words& words, const std::string&)
{
    if (words.size() != 2)
        return Error::because(std::string("mark: expected one NAME"));
    return json { { "name", words[1] } };
}

// on|off [MS]
Arguments paint_flash_arguments(const Words& words, const std::string&)
{
    if (words.size() < 2 || words.size() > 3 || (words[1] != "on" && words[1] != "off"))
        return Error::because(std::string("paint-flash: expected on|off [MS]"));
    json a = { { "on", words[1] == "on" } };
    if (words.size() == 3) {
        auto length = to_int(words[2]);
        // The null test comes first, since `*length` may be read only when to_int succeeded. Both
        // ends of the range are allowed, and without MS the key is left out.
        if (!length || *length < 1 || *length > 60000)
            return Error::because("paint-flash: MS must be 1..60000, not " + words[2]);
        a["duration_ms"] = *length;
    }
    return a;
}

// Any extra word is refused, --json included, so that flag must be out of `words` before this is
// called.
Arguments no_arguments(const Words& words, const std::string&)
{
    if (words.size() != 1)
        return Error::because(words[0] + ": takes no arguments");
    return json::object();
}

} // namespace

std::span<const Command> commands()
{
    using D = CommandDispatcher;
    // Static, because the returned span and the pointers from the lookups refer into it. Rows may
    // share a handler: pointer-press, pointer-release and click all use pointer_button, which is
    // passed the request's name to tell them apart. A row with an empty word has a null converter,
    // so check before calling `arguments`.
    static const Command table[] = {
        { "pointer-move", &D::pointer_move, "move", "X Y",
            "move the pointer; --window W (an id or a title)\nbefore X: X Y inside W's content",
            move_arguments },
        { "pointer-press", &D::pointer_button, "press", "[X Y] [BUTTON]",
            "press a button (1 left, 2 right, 4 middle),\nat X Y if given", press_arguments },
        { "pointer-release", &D::pointer_button, "release", "[X Y] [BUTTON]", "release it",
            press_arguments },
        { "drag", &D::drag, "drag", "X1 Y1 X2 Y2 [BUTTON]",
            "press at X1 Y1, move to X2 Y2, release", drag_arguments },
        { "click", &D::pointer_button, "click", "X Y [BUTTON]",
            "move, press and release (these five take\n--window W too)", click_arguments },
        { "activate-window", &D::window_request, "activate", "W",
            "give window W (an id or a title) the keyboard\nand raise it", window_arguments },
        { "raise-window", &D::window_request, "raise", "W", "raise window W", window_arguments },
        { "close-window", &D::window_request, "close", "W",
            "ask window W's program to close it, as its\nclose box does", window_arguments },
        { "key", &D::key, "key", "KEY...",
            "press and release keys in turn; KEY is a character,\na name (Return, Tab, F1, ...), "
            "code=N, or a chord:\nctrl+a, shift+Tab, ctrl+alt+Delete",
            key_arguments },
        { "key-press", &D::key, "key-press", "KEY...", "only press them (modifiers first)",
            key_arguments },
        { "key-release", &D::key, "key-release", "KEY...", "only release them (modifiers last)",
            key_arguments },
        { "type", &D::type, "type", "[--delay MS] TEXT", "type a string, MS apart (default 0)",
            type_arguments },
        { "wait-idle", &D::wait_idle, "wait-idle", "[TIMEOUT_MS]",
            "wait until nothing is painting and every guest waits", optional_number<timeout_ms> },
        { "screenshot", &D::screenshot, "screenshot", "PATH [WINDOW_ID] [--no-pointer]",
            "PNG of the screen, or of one window's content", screenshot_arguments },
        { "list-windows", &D::list_windows, "windows", "[--json]",
            "the windows, as a table (or as JSON)", no_arguments },
        { "list-processes", &D::list_processes, "processes", "[--json]",
            "the processes, as a tree (or as JSON)", no_arguments },
        // Pushed events; spawnctl's wait-for and events subscribe for themselves.
        { "subscribe", &D::subscribe, "", "", "", nullptr },
        { "unsubscribe", &D::unsubscribe, "", "", "", nullptr },
        { "quit", &D::quit, "quit", "[STATUS]", "end the system", optional_number<status> },
        { "mark", &D::mark, "mark", "NAME",
            "once idle, keep the screen as mark NAME of the\nrecording (spawnhost --record)",
            mark_arguments },
        { "paint-flash", &D::paint_flash, "paint-flash", "on|off [MS]",
            "outline every repainted rect for MS (default 100)", paint_flash_arguments },
        { "list-commands", &D::list_commands, "", "", "", nullptr },
    };
    return table;
}

// Exact match on the request's name, not on spawnctl's word: "pointer-move" is found, "move" is
// not.
const Command* find_command(std::string_view name)
{
    for (const Command& command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

const Command* find_client_command(std::string_view word)
{
    // Without the empty test an empty word would match the "subscribe" row, whose converter is
    // null.
    for (const Command& command : commands())
        if (!command.word.empty() && command.word == word)
            return &command;
    return nullptr;
}

} // namespace spawn::automation
