#pragma once

// The system's keys: their codes, the characters they type, their names, and
// chords of modifiers and a key. One table serves every source of keys (the
// SDL front end and the automation channel), so a key reaches a guest the same
// way whichever path it came by.

#include "InputEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace spawn::ws::keys {

// Key codes of the system's key records. A printable key's code is the ASCII
// character on the unshifted key cap (letters as capitals: 'A' for the A key,
// '1' for the 1/! key); other keys get small numbers below the printable range.
enum Code : uint8_t {
    None = 0,
    Escape = 1,
    Tab = 2,
    Backspace = 3,
    Return = 4,
    Insert = 5,
    Delete = 6,
    Home = 7,
    End = 8,
    PageUp = 9,
    PageDown = 10,
    Left = 11,
    Right = 12,
    Up = 13,
    Down = 14,
    Shift = 15,
    Control = 16,
    Alt = 17,
    F1 = 18, // F1..F12 are 18..29
    F12 = 29,
};

// Bits of the modifier byte.
inline constexpr uint8_t mod_shift = 1 << 0;
inline constexpr uint8_t mod_control = 1 << 1;
inline constexpr uint8_t mod_alt = 1 << 2;

struct Stroke {
    uint8_t character = 0;
    uint8_t keycode = 0;
    uint8_t modifiers = 0;
    bool operator==(const Stroke&) const = default;
};

// The character key `code` types with these modifiers on a US keyboard (Shift
// picks the upper symbol, Shift or Caps Lock a capital; Control and Alt change
// nothing); 0 for a key that types none.
uint8_t character_for_key(uint8_t code, uint8_t modifiers, bool caps_lock = false);

// The key that types `c`, with Shift where it needs it; nullopt for a
// character no key produces.
std::optional<Stroke> stroke_for_character(char c);

// A key's code from its name ("Return", "F5", "PageUp", aliases such as
// "Enter" or "BackSpace"; any case), or nullopt.
std::optional<uint8_t> code_for_name(std::string_view name);

// The main name of a key code, or empty for a code without one.
std::string_view name_for_code(uint8_t code);

// Every key name: the named keys in code order, then the names of a few
// printable keys (Space, Plus, Minus). For help texts.
std::vector<std::string_view> key_names();

// A chord in the usual "modifier+...+key" form: `ctrl+a`, `shift+Tab`,
// `ctrl+alt+Delete`, `A` (Shift implied), `code=200`, `ctrl++`. Modifiers are
// shift, ctrl (or control) and alt, in any case. The stroke's character is the
// one the key types with those modifiers. Returns a message naming the fault
// for anything else.
inline constexpr std::size_t max_chord_length = 64;
std::variant<Stroke, std::string> parse_chord(std::string_view chord);

// The key events a keyboard sends for a chord: the modifier keys go down
// (Shift, Control, Alt), then the key; on release the key comes up, then the
// modifiers in reverse order. Each event carries the modifiers held at that
// moment, a modifier key's own press included, as the SDL front end reports.
std::vector<InputEvent> chord_events(const Stroke& chord, bool press, bool release);

} // namespace spawn::ws::keys
