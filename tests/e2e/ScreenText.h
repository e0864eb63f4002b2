#pragma once

// Reads text back from a picture of the screen: the system font is a fixed
// 8 x 10 bitmap font, so each character cell of a text area is matched
// against its glyphs, every pixel that is not the background's being ink.

#include "winserver/Image.h"
#include "winserver/SystemFont.h"

#include <string>
#include <vector>

namespace e2e {

// `rows` lines of `columns` cells from (x, y); a blank cell reads as a
// space, one that is no printable glyph as '\x7f'. Lines keep their
// trailing blanks cut off.
std::vector<std::string> read_screen_text(const spawn::ws::Image& picture,
    const spawn::ws::SystemFont& font, int x, int y, int columns, int rows, uint32_t background);

// The build's system font (as the window server loads it).
const spawn::ws::SystemFont& system_font();

} // namespace e2e
