#pragma once

// What a push button's paint steps put on its W x H area, worked out pixel
// by pixel without the painter: the reference the button's faces are
// compared against, in guest tests and on the screen. Plain C++ with fixed
// width types only, so guest and host code share it.

#include <stdint.h>

namespace ButtonFaceModel {

constexpr uint32_t outline = 0x000000;
constexpr uint32_t face = 0xC0C0C0;
constexpr uint32_t highlight = 0xFFFFFF;
constexpr uint32_t shadow = 0x606060;

class Face {
public:
    // `pixels` holds width x height words, row after row, already showing
    // what lies under the button (the outline's corners leave it).
    Face(uint32_t* pixels, int width, int height)
        : m_pixels(pixels)
        , m_width(width)
        , m_height(height)
    {
    }

    void draw(bool pressed, const uint32_t* icon = nullptr, int icon_width = 0, int icon_height = 0)
    {
        const int w = m_width, h = m_height;
        for (int x = 1; x <= w - 2; ++x) {
            set(x, 0, outline);
            set(x, h - 1, outline);
        }
        for (int y = 1; y <= h - 2; ++y) {
            set(0, y, outline);
            set(w - 1, y, outline);
        }
        if (pressed) {
            fill(1, 1, w - 2, h - 2, face);
            row(1, 1, w - 2, shadow);
            column(1, 2, h - 2, shadow);
        } else {
            fill(3, 3, w - 5, h - 5, face);
            gradient(3, 3, w - 5, h - 5);
            row(1, 1, w - 2, highlight);
            row(2, 1, w - 3, highlight);
            column(1, 3, h - 2, highlight);
            column(2, 3, h - 3, highlight);
            column(w - 2, 1, h - 4, shadow);
            column(w - 3, 2, h - 4, shadow);
            row(h - 2, 1, w - 2, shadow);
            row(h - 3, 2, w - 2, shadow);
        }
        if (!icon)
            return;
        int left = w / 2 - icon_width / 2 + (pressed ? 1 : 0);
        int top = h / 2 - icon_height / 2 + (pressed ? 1 : 0);
        for (int y = 0; y < icon_height; ++y)
            for (int x = 0; x < icon_width; ++x)
                blend(left + x, top + y, icon[y * icon_width + x]);
    }

private:
    void set(int x, int y, uint32_t value)
    {
        if (x >= 0 && y >= 0 && x < m_width && y < m_height)
            m_pixels[y * m_width + x] = value;
    }
    void fill(int left, int top, int width, int height, uint32_t value)
    {
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x)
                set(x, y, value);
    }
    void row(int y, int from, int to, uint32_t value)
    {
        for (int x = from; x <= to; ++x)
            set(x, y, value);
    }
    void column(int x, int from, int to, uint32_t value)
    {
        for (int y = from; y <= to; ++y)
            set(x, y, value);
    }
    // Face grey at the left edge towards white: 255 / width per column, as
    // a 32-bit float; the colour fractions in double.
    void gradient(int left, int top, int width, int height)
    {
#if defined(__i386__) && !defined(__SSE2_MATH__)
        // The x87 unit must round to doubles, as IEEE arithmetic does.
        uint16_t saved, control;
        asm volatile("fnstcw %0" : "=m"(saved));
        control = (saved & ~0x0300) | 0x0200;
        asm volatile("fldcw %0" : : "m"(control));
#endif
        volatile float stored = static_cast<float>(width) / 255.0f;
        stored = 1 / stored;
        const float step = stored;
        const double start = 192 / 255.0, end = 255 / 255.0;
        for (int y = top; y < top + height; ++y) {
            double v = 0;
            for (int x = left; x < left + width; ++x) {
                auto channel = static_cast<uint32_t>(end * v + start * (255.0 - v));
                set(x, y, channel * 0x010101u);
                v += step;
            }
        }
#if defined(__i386__) && !defined(__SSE2_MATH__)
        asm volatile("fldcw %0" : : "m"(saved));
#endif
    }
    void blend(int x, int y, uint32_t source)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return;
        uint32_t alpha = source >> 24;
        uint32_t& target = m_pixels[y * m_width + x];
        if (alpha == 0)
            return;
        if (alpha == 255) {
            target = source;
            return;
        }
        uint32_t result = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t under = (target >> shift) & 0xff, over = (source >> shift) & 0xff;
            result |= ((under * (256 - alpha) + over * alpha) >> 8) << shift;
        }
        target = result;
    }

    uint32_t* m_pixels;
    int m_width;
    int m_height;
};

} // namespace ButtonFaceModel
