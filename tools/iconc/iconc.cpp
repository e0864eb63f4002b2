// iconc: converts an icon's editable PNG source into the system's raw icon
// file (32-bit pixels, no header) at build time.

#include "IconImage.h"

#include <cstdio>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    int width = 32, height = 32;
    if (argc == 4 && std::sscanf(argv[3], "%dx%d", &width, &height) != 2)
        argc = 0;
    if ((argc != 3 && argc != 4) || width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        std::cerr << "usage: iconc SOURCE.png OUTPUT.rgb [WIDTHxHEIGHT]   (default 32x32)\n";
        return 2;
    }
    std::string error;
    auto pixels = spawn::iconc::convert_png_to_raw(argv[1], width, height, &error);
    if (!pixels) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pixels->data()), std::streamsize(pixels->size()));
    if (!out) {
        std::cerr << "iconc: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
