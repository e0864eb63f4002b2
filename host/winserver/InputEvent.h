#pragma once

#include <cstdint>

namespace spawn::ws {

// One piece of user input in screen coordinates, as a display front end or
// the automation channel produces it. Plain data so it can cross threads.
struct InputEvent {
    enum class Kind {
        PointerMove,
        PointerButton,
        Key,
        Quit, // the user closed the display; the server ignores it, the kernel decides
    };

    Kind kind = Kind::PointerMove;
    int x = 0;
    int y = 0;
    int button = 0; // 1 left, 2 right, 4 middle
    bool pressed = false;
    uint8_t character = 0;
    uint8_t keycode = 0;
    uint8_t modifiers = 0;

    static InputEvent pointer_move(int x, int y)
    {
        InputEvent e;
        e.kind = Kind::PointerMove;
        e.x = x;
        e.y = y;
        return e;
    }
    static InputEvent pointer_button(int button, bool pressed)
    {
        InputEvent e;
        e.kind = Kind::PointerButton;
        e.button = button;
        e.pressed = pressed;
        return e;
    }
    static InputEvent key(uint8_t character, uint8_t keycode, uint8_t modifiers, bool pressed)
    {
        InputEvent e;
        e.kind = Kind::Key;
        e.character = character;
        e.keycode = keycode;
        e.modifiers = modifiers;
        e.pressed = pressed;
        return e;
    }
    static InputEvent quit()
    {
        InputEvent e;
        e.kind = Kind::Quit;
        return e;
    }
};

} // namespace spawn::ws
