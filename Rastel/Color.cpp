/*
 * Turns a named colour into a pixel value by using the enumerator as a table index.
 */
#include <Rastel/Color.h>
#include <assert.h>

Color::Color(NamedColor named)
{
    // Entries follow the order of NamedColor: Red is 2 and picks 0xff0000. A new name needs its
    // value at the same position.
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
