// fontc: builds a "!Fnt" bitmap font file from its readable source.
//
// Source format, line by line:
//   ; comment
//   name NAME            the font's name (at most 63 bytes)
//   size 8 10            glyph width and height
//   char SPEC            SPEC: 'c' (a quoted character), 65 or 0x41
//   then one line per glyph row, width cells each: '#' ink, '.' blank,
//   leftmost pixel first. Characters without a glyph stay blank.

#include "FontSource.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: fontc SOURCE.txt OUTPUT.font\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "fontc: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto bytes = spawn::fontc::compile_font(text.str(), &error);
    if (!bytes) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (!out) {
        std::cerr << "fontc: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
