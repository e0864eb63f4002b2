#pragma once

#include <cstdint>
#include <optional>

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
};

// Bits of the modifier byte.
inline constexpr uint8_t kModShift = 1 << 0;
inline constexpr uint8_t kModControl = 1 << 1;
inline constexpr uint8_t kModAlt = 1 << 2;

struct Stroke {
    uint8_t character = 0;
    uint8_t keycode = 0;
    uint8_t modifiers = 0;
};

// The key that types `c` on a US keyboard, with Shift where it needs it;
// nullopt for a character no key produces.
inline std::optional<Stroke> stroke_for_character(char c)
{
    auto ch = static_cast<uint8_t>(c);
    if (c >= 'a' && c <= 'z')
        return Stroke { ch, static_cast<uint8_t>(c - 'a' + 'A'), 0 };
    if (c >= 'A' && c <= 'Z')
        return Stroke { ch, ch, kModShift };
    if (c == '\n' || c == '\r')
        return Stroke { '\n', Return, 0 };
    if (c == '\t')
        return Stroke { '\t', Tab, 0 };
    if (c == '\b')
        return Stroke { '\b', Backspace, 0 };
    if (c == 27)
        return Stroke { 27, Escape, 0 };
    // Shifted symbols and the key they sit on.
    constexpr const char* shifted = "!@#$%^&*()_+{}|:\"<>?~";
    constexpr const char* unshifted = "1234567890-=[]\\;',./`";
    for (int i = 0; shifted[i]; ++i) {
        if (c == shifted[i])
            return Stroke { ch, static_cast<uint8_t>(unshifted[i]), kModShift };
    }
    if (c >= ' ' && c <= '~')
        return Stroke { ch, ch, 0 };
    return std::nullopt;
}

} // namespace spawn::ws::keys
