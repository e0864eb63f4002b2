#pragma once

#include <Rastel/Rect.h>
#include <Tul/RetainPtr.h>
#include <Tul/Retainable.h>
#include <Tul/TulString.h>
#include <stdint.h>

// A rectangle of 32-bit pixels in the Color layout, row after row from the
// top with no gaps. Either a wrapper over pixels somebody else owns (a
// window's backing store) or a read-only mapping of a raw icon file.
class GraphicsBitmap : public Retainable<GraphicsBitmap> {
public:
    static RetainPtr<GraphicsBitmap> create_wrapper(const Size& size, unsigned int* data);
    // Maps width x height x 4 bytes of a headerless pixel file; null when
    // the file cannot be opened, is shorter than that or cannot be mapped.
    static RetainPtr<GraphicsBitmap> load_from_file(const String& path, const Size& size);

    ~GraphicsBitmap();

    Size size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    int pitch() const { return m_pitch; }
    Rect rect() const { return { 0, 0, width(), height() }; }

    unsigned int* data() { return m_data; }
    const unsigned int* data() const { return m_data; }
    unsigned int* scanline(int y)
    {
        return reinterpret_cast<unsigned int*>(reinterpret_cast<uint8_t*>(m_data) + y * m_pitch);
    }
    const unsigned int* scanline(int y) const
    {
        return const_cast<GraphicsBitmap*>(this)->scanline(y);
    }

    bool is_mapped() const { return m_mapped; }

private:
    GraphicsBitmap(const Size& size, unsigned int* data);

    Size m_size;
    unsigned int* m_data { nullptr };
    int m_pitch { 0 };
    bool m_mapped { false };
};
