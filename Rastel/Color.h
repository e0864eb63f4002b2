#pragma once

#include <stdint.h>

typedef uint32_t RGBA32;

// A 32-bit pixel colour: blue in bits 0-7, green 8-15, red 16-23, alpha
// 24-31, which is also the byte order of a bitmap's pixel words. Colours made
// from a name or from components carry alpha 0.
class Color {
public:
    enum NamedColor {
        Black,
        White,
        Red,
        Green,
        Blue,
        Yellow,
        Magenta,
        DarkGray,
        MidGray,
        LightGray,
    };

    constexpr Color() { }
    Color(NamedColor);
    constexpr Color(uint8_t red, uint8_t green, uint8_t blue)
        : m_value((red << 16) | (green << 8) | blue)
    {
    }
    constexpr Color(RGBA32 value)
        : m_value(value)
    {
    }

    constexpr uint8_t red() const { return (m_value >> 16) & 0xff; }
    constexpr uint8_t green() const { return (m_value >> 8) & 0xff; }
    constexpr uint8_t blue() const { return m_value & 0xff; }
    constexpr uint8_t alpha() const { return (m_value >> 24) & 0xff; }
    constexpr RGBA32 value() const { return m_value; }

    // This colour with source laid over it by source's alpha; the result has
    // alpha 0. Alpha 255 does not reproduce source exactly, so fully opaque
    // pixels are copied rather than blended.
    Color blend(Color source) const;

    constexpr bool operator==(const Color& other) const { return m_value == other.m_value; }
    constexpr bool operator!=(const Color& other) const { return m_value != other.m_value; }

private:
    RGBA32 m_value { 0 };
};
