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
    // pixels are copied rather than blended. Inline: the painter's blit
    // blends pixel by pixel, and a call each would cost more than the blend.
    constexpr Color blend(Color source) const
    {
        // Red and blue share one word, green has its own; every product fits
        // its 16-bit lane, so this equals blending each channel on its own.
        // d * (256 - a) + s * a is d * 256 + (s - d) * a: one product per
        // word instead of two. A lane of s - d may borrow from the next, but
        // the word's arithmetic is modulo 2^32, and the true sum is neither
        // negative nor past 32 bits, so the word comes out exact.
        uint32_t alpha = source.alpha();
        uint32_t red_blue = m_value & 0xff00ff;
        uint32_t green = m_value & 0x00ff00;
        red_blue = ((red_blue << 8) + ((source.m_value & 0xff00ff) - red_blue) * alpha) >> 8;
        green = ((green << 8) + ((source.m_value & 0x00ff00) - green) * alpha) >> 8;
        return Color((red_blue & 0xff00ff) | (green & 0x00ff00));
    }

    constexpr bool operator==(const Color& other) const { return m_value == other.m_value; }
    constexpr bool operator!=(const Color& other) const { return m_value != other.m_value; }

private:
    RGBA32 m_value { 0 };
};
