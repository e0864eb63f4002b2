#pragma once

// What a VNC viewer sends, as the system's input: pointer messages carry a
// position and the whole button mask, key messages an X keysym and whether it
// went down. One VncInput per viewer keeps what that viewer holds, so its
// presses and releases pair up and its modifiers reach its own keys.

#include "winserver/InputEvent.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace spawn::display {

// The system's key for an X keysym, its code and the character it types with
// `modifiers` held (Caps Lock is for letters only); nullopt for a keysym the
// system has no key for. Modifier keys map to their own codes.
struct VncKey {
    uint8_t keycode = 0;
    uint8_t character = 0;
    bool operator==(const VncKey&) const = default;
};
std::optional<VncKey> key_for_keysym(uint32_t keysym, uint8_t modifiers, bool caps_lock);

class VncInput {
public:
    // The button mask's bits: 1 left, 2 middle, 4 right (8 and 16 are the
    // wheel, which the system does not have).
    std::vector<ws::InputEvent> pointer(int button_mask, int x, int y);
    std::vector<ws::InputEvent> key(uint32_t keysym, bool down);
    // Releases whatever this viewer still holds (it went away mid-press).
    std::vector<ws::InputEvent> release_all();

    uint8_t modifiers() const;

private:
    std::optional<std::pair<int, int>> m_position;
    int m_buttons = 0; // the system's bits: 1 left, 2 right, 4 middle
    // Left and right modifier keys apart: letting go of one keeps the other.
    uint8_t m_left_modifiers = 0;
    uint8_t m_right_modifiers = 0;
    bool m_caps_lock = false;
    // Keys down, by code, so a release matches its press even when the
    // keysym changed in between (Shift let go before the letter).
    std::vector<uint8_t> m_keys_down;
};

} // namespace spawn::display
