#include <Rastel/Color.h>
#include <assert.h>

Color::Color(NamedColor named)
{
    static constexpr RGBA32 s_named_values[] = {
        0x000000, // Black
        0xffffff, // White
        0xff0000, // Red
        0x00ff00, // Green
        0x0000ff, // Blue
        0xffff00, // Yellow
        0xff00ff, // Magenta
        0x404040, // DarkGray
        0x7f7f7f, // MidGray: 127, not 128
        0xc0c0c0, // LightGray
    };
    constexpr unsigned count = sizeof(s_named_values) / sizeof(s_named_values[0]);

    m_value = 0;
    if (static_cast<unsigned>(named) >= count)
        ASSERT_NOT_REACHED();
    m_value = s_named_values[named];
}

Color Color::blend(Color source) const
{
    // Red and blue share one word, green has its own; every product fits its
    // 16-bit lane, so this equals blending each channel on its own.
    uint32_t alpha = source.alpha();
    uint32_t keep = 256 - alpha;
    uint32_t red_blue = ((m_value & 0xff00ff) * keep + (source.m_value & 0xff00ff) * alpha) >> 8;
    uint32_t green = ((m_value & 0x00ff00) * keep + (source.m_value & 0x00ff00) * alpha) >> 8;
    return Color((red_blue & 0xff00ff) | (green & 0x00ff00));
}
