/*
 * Makes reference-counted bitmaps through a factory, as the constructor is private; the factory
 * adopts the reference the new object starts with.
 */
#include <Rastel/CharacterBitmap.h>

RetainPtr<CharacterBitmap> CharacterBitmap::create_from_ascii(
    const char* ascii, unsigned width, unsigned height)
{
    return adopt_ref(*new CharacterBitmap(ascii, width, height));
}

CharacterBitmap::CharacterBitmap(const char* ascii, unsigned width, unsigned height)
    : m_bits(ascii)
    , m_size(width, height)
{
}

CharacterBitmap::~CharacterBitmap()
{
}
