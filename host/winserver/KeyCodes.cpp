/*
 * Translates between key codes, typed characters, key names and chord texts, and expands a chord
 * into the key events that play it. The constant tables hold the data and the functions search
 * them linearly, keeping no state between calls. parse_chord resolves its key by character, number
 * or name, then derives the typed character afresh from the final modifiers; chord_events turns
 * the resulting Stroke into events.
 */
#include "KeyCodes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace spawn::ws::keys {

namespace {

// The keys below the printable range: code, main name, character typed.
struct NamedKey {
    uint8_t code;
    const char* name;
    // 0 marks a key that types nothing.
    uint8_t character;
};
constexpr NamedKey named_keys[] = {
    { Escape, "Escape", 27 },
    { Tab, "Tab", '\t' },
    { Backspace, "Backspace", '\b' },
    { Return, "Return", '\n' },
    { Insert, "Insert", 0 },
    { Delete, "Delete", 0 },
    { Home, "Home", 0 },
    { End, "End", 0 },
    { PageUp, "PageUp", 0 },
    { PageDown, "PageDown", 0 },
    { Left, "Left", 0 },
    { Right, "Right", 0 },
    { Up, "Up", 0 },
    { Down, "Down", 0 },
    { Shift, "Shift", 0 },
    { Control, "Control", 0 },
    { Alt, "Alt", 0 },
    { F1 + 0, "F1", 0 },
    { F1 + 1, "F2", 0 },
    { F1 + 2, "F3", 0 },
    { F1 + 3, "F4", 0 },
    { F1 + 4, "F5", 0 },
    { F1 + 5, "F6", 0 },
    { F1 + 6, "F7", 0 },
    { F1 + 7, "F8", 0 },
    { F1 + 8, "F9", 0 },
    { F1 + 9, "F10", 0 },
    { F1 + 10, "F11", 0 },
    { F1 + 11, "F12", 0 },
};

// Other names people use for the same keys.
struct Alias {
    const char* name;
    uint8_t code;
};
constexpr Alias aliases[] = {
    { "Esc", Escape },
    { "BackSpace", Backspace },
    { "Enter", Return },
    { "Ins", Insert },
    { "Del", Delete },
    { "Prior", PageUp },
    { "Page_Up", PageUp },
    { "Next", PageDown },
    { "Page_Down", PageDown },
    { "Shift_L", Shift },
    { "Shift_R", Shift },
    { "Ctrl", Control },
    { "Control_L", Control },
    { "Control_R", Control },
    { "Alt_L", Alt },
    { "Alt_R", Alt },
};

// Names for printable keys whose character is awkward on a command line.
struct CharacterName {
    const char* name;
    char character;
};
constexpr CharacterName character_names[] = {
    { "Space", ' ' },
    { "Plus", '+' },
    { "Minus", '-' },
};

// Shifted symbols and the key caps they sit on.
constexpr std::string_view shifted = "!@#$%^&*()_+{}|:\"<>?~";
// Paired with `shifted` by index, so both strings must keep the same length and order: '@' and '2'
// both stand at index 1.
constexpr std::string_view unshifted = "1234567890-=[]\\;',./`";

// Ignores case for ASCII letters only, whatever the locale. The size check comes first because
// std::equal reads as many characters from b as a has.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Lower-case letters are not key caps, since letter codes are capitals. Space is tested by itself
// because it is in neither symbol string.
bool is_key_cap(uint8_t code)
{
    return (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') || code == ' '
        || unshifted.find(static_cast<char>(code)) != std::string_view::npos;
}

struct ModifierKey {
    uint8_t bit;
    uint8_t code;
    const char* names[2];
};
// The order here is the order in which chord_events presses the modifiers; it releases them in
// reverse.
constexpr ModifierKey modifier_keys[] = {
    { mod_shift, Shift, { "shift", nullptr } },
    { mod_control, Control, { "ctrl", "control" } },
    { mod_alt, Alt, { "alt", nullptr } },
};

// Knows only the names in modifier_keys. Aliases such as Shift_L name a key, not a modifier, so
// `Shift_L+a` is refused.
std::optional<uint8_t> modifier_bit(std::string_view name)
{
    for (const auto& m : modifier_keys)
        for (const char* n : m.names)
            if (n && same_name(name, n))
                return m.bit;
    return std::nullopt;
}

// Returns 0 for a key that is no modifier, so callers can OR the result in or mask it out without
// a test.
uint8_t own_modifier_bit(uint8_t code)
{
    for (const auto& m : modifier_keys)
        if (m.code == code)
            return m.bit;
    return 0;
}

std::string quoted(std::string_view s)
{
    return "'" + std::string(s) + "'";
}

} // namespace

uint8_t character_for_key(uint8_t code, uint8_t modifiers, bool caps_lock)
{
    bool shift = modifiers & mod_shift;
    // Shift and Caps Lock cancel each other: with both on, the A key types 'a'.
    if (code >= 'A' && code <= 'Z')
        return shift != caps_lock ? code : static_cast<uint8_t>(code - 'A' + 'a');
    if (is_key_cap(code)) {
        auto at = unshifted.find(static_cast<char>(code));
        // Space has no entry in `unshifted`, so it stays a space with Shift held, while '1'
        // becomes '!'.
        return shift && at != std::string_view::npos ? static_cast<uint8_t>(shifted[at]) : code;
    }
    for (const auto& k : named_keys)
        if (k.code == code)
            return k.character;
    return 0;
}

std::optional<Stroke> stroke_for_character(char c)
{
    auto ch = static_cast<uint8_t>(c);
    if (c >= 'a' && c <= 'z')
        return Stroke { ch, static_cast<uint8_t>(c - 'a' + 'A'), 0 };
    if (c >= 'A' && c <= 'Z')
        return Stroke { ch, ch, mod_shift };
    // Carriage return and newline both become the Return key, which types '\n'.
    if (c == '\r')
        ch = '\n';
    for (const auto& k : named_keys)
        if (k.character && k.character == ch)
            return Stroke { ch, k.code, 0 };
    if (auto at = shifted.find(c); at != std::string_view::npos)
        return Stroke { ch, static_cast<uint8_t>(unshifted[at]), mod_shift };
    if (is_key_cap(ch))
        return Stroke { ch, ch, 0 };
    return std::nullopt;
}

std::optional<uint8_t> code_for_name(std::string_view name)
{
    for (const auto& k : named_keys)
        if (same_name(name, k.name))
            return k.code;
    for (const auto& a : aliases)
        if (same_name(name, a.name))
            return a.code;
    return std::nullopt;
}

// The view points at a string literal, so it stays valid. Printable keys have no entry and give an
// empty view.
std::string_view name_for_code(uint8_t code)
{
    for (const auto& k : named_keys)
        if (k.code == code)
            return k.name;
    return {};
}

std::vector<std::string_view> key_names()
{
    std::vector<std::string_view> names;
    for (const auto& k : named_keys)
        names.push_back(k.name);
    for (const auto& c : character_names)
        names.push_back(c.name);
    return names;
}

std::variant<Stroke, std::string> parse_chord(std::string_view chord)
{
    if (chord.empty())
        return std::string("an empty key");
    if (chord.size() > max_chord_length)
        return "a key longer than " + std::to_string(max_chord_length) + " characters";
    // The key is what follows the last '+', unless the key is '+' itself.
    std::size_t split = chord.size() >= 2 && chord.ends_with("++") ? chord.size() - 2
        : chord == "+"                                             ? std::string_view::npos
                                                                   : chord.rfind('+');
    std::string_view key = split == std::string_view::npos ? chord : chord.substr(split + 1);
    // The prefix keeps its final '+', so the find in the loop below succeeds for each modifier
    // name.
    std::string_view prefix = split == std::string_view::npos ? "" : chord.substr(0, split + 1);

    uint8_t modifiers = 0;
    for (std::size_t start = 0; start < prefix.size();) {
        std::size_t plus = prefix.find('+', start);
        std::string_view name = prefix.substr(start, plus - start);
        auto bit = modifier_bit(name);
        if (!bit)
            return "unknown modifier " + quoted(name) + " in " + quoted(chord)
                + " (shift, ctrl, alt)";
        modifiers |= *bit;
        start = plus + 1;
    }
    // Reached by a chord such as `ctrl+`, where nothing follows the last '+'.
    if (key.empty())
        return "no key after the modifiers in " + quoted(chord);

    Stroke stroke;
    // A name such as Space is replaced by its one character and then takes the single-character
    // branch. The new view points into the constant table, so it outlives the loop.
    for (const auto& named : character_names)
        if (same_name(key, named.name))
            key = std::string_view(&named.character, 1);
    if (key.size() == 1) {
        auto typed = stroke_for_character(key[0]);
        if (!typed)
            return "no key types " + quoted(key);
        stroke.keycode = typed->keycode;
        // Adds the Shift a character implies: `ctrl+A` ends up with Control and Shift, `ctrl+a`
        // with Control alone.
        modifiers |= typed->modifiers;
    } else if (key.starts_with("code=")) {
        std::string_view digits = key.substr(5);
        unsigned code = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
        // The end check refuses trailing text such as `code=20x`, the range check a number such as
        // 300 that would not fit the code's byte.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()
            || code > 255)
            return "a key code must be 0 to 255: " + quoted(key);
        stroke.keycode = static_cast<uint8_t>(code);
    } else if (auto code = code_for_name(key)) {
        stroke.keycode = *code;
    } else {
        return "unknown key " + quoted(key);
    }
    // A modifier key used as the key itself carries its own bit, so `ctrl+Shift` has both bits
    // set.
    stroke.modifiers = modifiers | own_modifier_bit(stroke.keycode);
    // Derived again because a Shift from the prefix changes the result: in `shift+1` the key alone
    // types '1', the chord '!'.
    stroke.character = character_for_key(stroke.keycode, stroke.modifiers);
    return stroke;
}

std::vector<InputEvent> chord_events(const Stroke& chord, bool press, bool release)
{
    uint8_t own = own_modifier_bit(chord.keycode);
    std::vector<const ModifierKey*> held;
    // The chord's own key is left out of the held modifiers, or it would be pressed and released
    // twice.
    for (const auto& m : modifier_keys)
        if ((chord.modifiers & m.bit) && m.bit != own)
            held.push_back(&m);

    std::vector<InputEvent> events;
    uint8_t state = 0;
    if (press) {
        for (const auto* m : held) {
            state |= m->bit;
            // For `ctrl+alt+Delete` the states are 2 for Control down, 6 for Alt down and 6 for
            // Delete.
            events.push_back(InputEvent::key(0, m->code, state, true));
        }
        events.push_back(InputEvent::key(chord.character, chord.keycode, chord.modifiers, true));
    }
    if (release) {
        // Rebuilt from the chord rather than kept from the press, so a release can be asked for
        // alone. The key's own bit is cleared because the key is now up.
        state = chord.modifiers & ~own;
        events.push_back(InputEvent::key(chord.character, chord.keycode, state, false));
        for (auto m = held.rbegin(); m != held.rend(); ++m) {
            // Cleared before the event is made, so a modifier's release no longer reports itself:
            // after `ctrl+alt+Delete`, Alt comes up with 2 and Control with 0.
            state &= ~(*m)->bit;
            events.push_back(InputEvent::key(0, (*m)->code, state, false));
        }
    }
    return events;
}

} // namespace spawn::ws::keys
