/*
 * Translates one viewer's pointer and key messages into the system's input events. A message
 * carries state or a keysym, so VncInput compares it with what it remembers and returns events for
 * the difference, in the order they are to be delivered. key() updates the modifiers first, then
 * has key_for_keysym() find the key, then checks the press or release against m_keys_down.
 * release_all() turns the remembered buttons and keys into releases. There is no locking here:
 * calls on one object must not overlap.
 */
#include "VncInput.h"

#include "winserver/KeyCodes.h"

#include <algorithm>
#include <rfb/keysym.h>

namespace spawn::display {

namespace {

using namespace ws::keys;

// Keypad keys that type what a main-block key types.
std::optional<char> keypad_character(uint32_t keysym)
{
    // XK_KP_5 gives '0' + 5, that is '5'. The character is then looked up like a typed one, so the
    // system sees the key that types it.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<char>('0' + (keysym - XK_KP_0));
    switch (keysym) {
    case XK_KP_Space:
        return ' ';
    case XK_KP_Multiply:
        return '*';
    case XK_KP_Add:
        return '+';
    case XK_KP_Subtract:
        return '-';
    case XK_KP_Decimal:
        return '.';
    case XK_KP_Divide:
        return '/';
    case XK_KP_Equal:
        return '=';
    default:
        return std::nullopt;
    }
}

std::optional<uint8_t> code_for_function_keysym(uint32_t keysym)
{
    // Relies on both sets of codes being consecutive: XK_F3 gives F1 + 2.
    if (keysym >= XK_F1 && keysym <= XK_F12)
        return static_cast<uint8_t>(F1 + (keysym - XK_F1));
    switch (keysym) {
    case XK_Escape:
        return Escape;
    case XK_Tab:
    case XK_ISO_Left_Tab: // what X sends for Shift+Tab
    case XK_KP_Tab:
        return Tab;
    case XK_BackSpace:
        return Backspace;
    case XK_Return:
    case XK_KP_Enter:
        return Return;
    case XK_Insert:
    case XK_KP_Insert:
        return Insert;
    case XK_Delete:
    case XK_KP_Delete:
        return Delete;
    case XK_Home:
    case XK_KP_Home:
        return Home;
    case XK_End:
    case XK_KP_End:
        return End;
    case XK_Page_Up:
    case XK_KP_Page_Up:
        return PageUp;
    case XK_Page_Down:
    case XK_KP_Page_Down:
        return PageDown;
    case XK_Left:
    case XK_KP_Left:
        return Left;
    case XK_Right:
    case XK_KP_Right:
        return Right;
    case XK_Up:
    case XK_KP_Up:
        return Up;
    case XK_Down:
    case XK_KP_Down:
        return Down;
    case XK_Shift_L:
    case XK_Shift_R:
        return Shift;
    case XK_Control_L:
    case XK_Control_R:
        return Control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return Alt;
    default:
        return std::nullopt;
    }
}

// The modifier bit a keysym holds and whether it is the right-hand key.
std::optional<std::pair<uint8_t, bool>> modifier_of(uint32_t keysym)
{
    // Each keysym listed here also has a code in code_for_function_keysym(), so a modifier change
    // can be reported as a key event too. Meta counts as Alt in both.
    switch (keysym) {
    case XK_Shift_L:
        return std::pair { mod_shift, false };
    case XK_Shift_R:
        return std::pair { mod_shift, true };
    case XK_Control_L:
        return std::pair { mod_control, false };
    case XK_Control_R:
        return std::pair { mod_control, true };
    case XK_Alt_L:
    case XK_Meta_L:
        return std::pair { mod_alt, false };
    case XK_Alt_R:
    case XK_Meta_R:
        return std::pair { mod_alt, true };
    default:
        return std::nullopt;
    }
}

// The two sides number right and middle the other way round, so a mask bit must not be used as a
// button directly.
constexpr std::pair<int, int> buttons[] = {
    // VNC mask bit, the system's button
    { 1, 1 }, // left
    { 4, 2 }, // right
    { 2, 4 }, // middle
};

} // namespace

std::optional<VncKey> key_for_keysym(uint32_t keysym, uint8_t modifiers, bool caps_lock)
{
    // Tried first, so that keys such as Return, Tab and keypad Enter get their character from the
    // shared table. Only here do `modifiers` and `caps_lock` matter.
    if (auto code = code_for_function_keysym(keysym))
        return VncKey { *code, character_for_key(*code, modifiers, caps_lock) };
    std::optional<char> printable = keypad_character(keysym);
    // Latin-1 keysyms below 0x7F are the ASCII characters themselves.
    if (!printable && keysym >= 0x20 && keysym <= 0x7E)
        printable = static_cast<char>(keysym);
    if (!printable)
        return std::nullopt;
    // Only the key code of the stroke is used; a character that no key types is dropped.
    auto stroke = stroke_for_character(*printable);
    if (!stroke)
        return std::nullopt;
    // The viewer has already applied Shift and Caps Lock to the keysym: the
    // character is the keysym's own.
    return VncKey { stroke->keycode, static_cast<uint8_t>(*printable) };
}

uint8_t VncInput::modifiers() const
{
    return m_left_modifiers | m_right_modifiers;
}

std::vector<ws::InputEvent> VncInput::pointer(int button_mask, int x, int y)
{
    std::vector<ws::InputEvent> events;
    // m_position starts empty, so the first message sends a move even at 0,0. The move precedes
    // button changes, which then apply at the new place.
    if (!m_position || *m_position != std::pair { x, y }) {
        m_position = { x, y };
        events.push_back(ws::InputEvent::pointer_move(x, y));
    }
    for (auto [bit, button] : buttons) {
        bool down = button_mask & bit;
        // The bool() is needed: 2 & 2 is 2, which would not compare equal to true. With no button
        // held, mask 4 differs only in the right button, so m_buttons becomes 2 and one press of
        // button 2 is sent.
        if (down == bool(m_buttons & button))
            continue;
        // The states are known to differ here, so flipping the bit brings m_buttons in line with
        // the viewer.
        m_buttons ^= button;
        events.push_back(ws::InputEvent::pointer_button(button, down));
    }
    return events;
}

std::vector<ws::InputEvent> VncInput::key(uint32_t keysym, bool down)
{
    if (keysym == XK_Caps_Lock) {
        // Toggles on the press and ignores the release. The system gets no event for it.
        if (down)
            m_caps_lock = !m_caps_lock;
        return {};
    }
    if (auto modifier = modifier_of(keysym)) {
        // The test is per side, so pressing right Shift while left Shift is held is not taken for
        // a repeat.
        uint8_t& side = modifier->second ? m_right_modifiers : m_left_modifiers;
        bool held = side & modifier->first;
        if (held == down)
            return {}; // auto-repeat of a modifier, or a release never pressed
        side = down ? side | modifier->first : side & ~modifier->first;
    }
    // Runs after the modifier update: a Shift press is sent with Shift already in its modifiers,
    // and releasing the only Shift held is sent without it.
    auto key = key_for_keysym(keysym, modifiers(), m_caps_lock);
    if (!key)
        return {};
    auto at = std::find(m_keys_down.begin(), m_keys_down.end(), key->keycode);
    // A press of a key already in the list takes none of these branches: the list stays as it is
    // and the event still goes out, which passes on auto-repeat.
    if (down && at == m_keys_down.end())
        m_keys_down.push_back(key->keycode);
    else if (!down && at != m_keys_down.end())
        m_keys_down.erase(at);
    else if (!down)
        return {}; // a release of a key this viewer never pressed
    return { ws::InputEvent::key(key->character, key->keycode, modifiers(), down) };
}

std::vector<ws::InputEvent> VncInput::release_all()
{
    std::vector<ws::InputEvent> events;
    for (auto [bit, button] : buttons) {
        if (m_buttons & button)
            events.push_back(ws::InputEvent::pointer_button(button, false));
    }
    // The position and Caps Lock state are kept; only what is held down is cleared. The key
    // releases below carry no character and no modifiers.
    m_buttons = 0;
    m_left_modifiers = m_right_modifiers = 0;
    // Keys in reverse order of their presses; modifier keys are keys too.
    for (auto code = m_keys_down.rbegin(); code != m_keys_down.rend(); ++code)
        events.push_back(ws::InputEvent::key(0, *code, 0, false));
    m_keys_down.clear();
    return events;
}

} // namespace spawn::display
