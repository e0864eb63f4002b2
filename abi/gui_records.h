#pragma once

// Records exchanged with the window server: plain little-endian layouts that
// the C library's wrappers pass through and the host platform fills in.
// Shared by both worlds, so only fixed-width types appear here.

#include <stdint.h>

struct GUI_Rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

struct GUI_Point {
    int32_t x;
    int32_t y;
};

#define GUI_WINDOW_TITLE_CAPACITY 128

struct GUI_CreateWindowParams {
    GUI_Rect rect;
    uint32_t color;
    uint32_t reserved;
    char title[GUI_WINDOW_TITLE_CAPACITY];
};

struct GUI_BackingStoreInfo {
    int32_t backing_store_id;
    int32_t width;
    int32_t height;
    // Filled by the server (pitch in bytes, bits per pixel); the system does not read them.
    int32_t pitch;
    int32_t bits_per_pixel;
    uint32_t pixels; // address in the guest process of the first pixel
};

struct GUI_Event {
    enum Type : uint32_t {
        Invalid = 0,
        Paint = 1,
        MouseMove = 2,
        MouseDown = 3,
        MouseUp = 4,
        KeyDown = 5,
        KeyUp = 6,
        WindowActivated = 7,
        WindowDeactivated = 8,
        WindowCloseRequest = 9,
    };
    struct Mouse {
        GUI_Point position;
        uint8_t button;
        uint8_t unused[3];
        uint32_t buttons;
    };
    struct Key {
        uint8_t character;
        uint8_t key;
        uint8_t unused;
        uint8_t modifiers;
        uint8_t unused2[12];
    };

    uint32_t type;
    int32_t window_id;
    union {
        GUI_Rect paint_rect;
        Mouse mouse;
        Key key;
    };
};

static_assert(sizeof(GUI_Rect) == 16);
static_assert(sizeof(GUI_Point) == 8);
static_assert(sizeof(GUI_CreateWindowParams) == 24 + GUI_WINDOW_TITLE_CAPACITY);
static_assert(__builtin_offsetof(GUI_CreateWindowParams, color) == 16);
static_assert(__builtin_offsetof(GUI_CreateWindowParams, title) == 24);
static_assert(sizeof(GUI_BackingStoreInfo) == 24);
static_assert(__builtin_offsetof(GUI_BackingStoreInfo, pixels) == 20);
static_assert(sizeof(GUI_Event) == 24);
static_assert(__builtin_offsetof(GUI_Event, paint_rect) == 8);
static_assert(__builtin_offsetof(GUI_Event, mouse.button) == 16);
static_assert(__builtin_offsetof(GUI_Event, mouse.buttons) == 20);
static_assert(__builtin_offsetof(GUI_Event, key.key) == 9);
static_assert(__builtin_offsetof(GUI_Event, key.modifiers) == 11);
