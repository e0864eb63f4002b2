#pragma once

#include <Rastel/Rect.h>
#include <Tul/RetainPtr.h>
#include <Tul/Retainable.h>

// A one-bit picture described by width x height characters, row after row
// from the top. The text is not copied: it must outlive the bitmap.
class CharacterBitmap : public Retainable<CharacterBitmap> {
public:
    static RetainPtr<CharacterBitmap> create_from_ascii(
        const char* ascii, unsigned width, unsigned height);

    ~CharacterBitmap();

    const char* bits() const { return m_bits; }
    Size size() const { return m_size; }
    unsigned width() const { return m_size.width(); }
    unsigned height() const { return m_size.height(); }

private:
    CharacterBitmap(const char* ascii, unsigned width, unsigned height);

    const char* m_bits { nullptr };
    Size m_size;
};
