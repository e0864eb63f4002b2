#!/usr/bin/env python3
"""Draws the launcher's three 32 x 32 icons and writes them as RGBA PNGs.

Run once to make the sources; afterwards the PNGs are the sources and may be
edited with any paint program. Needs nothing beyond the standard library.
"""

import struct
import sys
import zlib
from pathlib import Path

SIZE = 32
CLEAR = (0, 0, 0, 0)


class Canvas:
    def __init__(self):
        self.pixels = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(self, x, y, color):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.pixels[y][x] = color

    def fill(self, x, y, width, height, color):
        for row in range(y, y + height):
            for column in range(x, x + width):
                self.put(column, row, color)

    def frame(self, x, y, width, height, color):
        self.fill(x, y, width, 1, color)
        self.fill(x, y + height - 1, width, 1, color)
        self.fill(x, y, 1, height, color)
        self.fill(x + width - 1, y, 1, height, color)

    def shadow(self, x, y, width, height, alpha=96):
        """A soft drop shadow below and right of a box (half-transparent)."""
        self.fill(x + width, y + 2, 1, height, (0, 0, 0, alpha))
        self.fill(x + 2, y + height, width - 1, 1, (0, 0, 0, alpha))

    def write_png(self, path):
        raw = b"".join(
            b"\x00" + b"".join(bytes(pixel) for pixel in row) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
        Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                               + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def terminal_window():
    """A terminal: a framed window with a title bar, a dark screen, a prompt."""
    c = Canvas()
    c.shadow(2, 3, 28, 25)
    c.fill(2, 3, 28, 25, (40, 44, 52, 255))
    c.fill(3, 4, 26, 4, (70, 110, 180, 255))  # title bar
    c.fill(25, 5, 2, 2, (230, 230, 230, 255))  # close box
    c.fill(3, 9, 26, 18, (12, 14, 16, 255))  # screen
    green = (90, 230, 110, 255)
    for i in range(3):  # ">" of the prompt
        c.put(5 + i, 12 + i, green)
        c.put(5 + i, 16 - i, green)
    c.fill(10, 16, 5, 1, green)  # a cursor underscore
    c.fill(5, 20, 9, 1, (160, 170, 160, 255))  # earlier output
    c.fill(5, 23, 14, 1, (160, 170, 160, 255))
    return c


# A capital "G" on a 6 x 8 grid, as an editor magnifies it.
GLYPH = [
    ".####.",
    "#....#",
    "#.....",
    "#.....",
    "#..###",
    "#....#",
    "#....#",
    ".####.",
]


def glyph_editor():
    """A glyph being edited: a sheet with a pixel grid, inked cells, a pen."""
    c = Canvas()
    c.shadow(2, 2, 27, 29)
    c.fill(2, 2, 27, 29, (250, 248, 236, 255))
    c.frame(2, 2, 27, 29, (90, 90, 90, 255))
    cell = 3
    left, top = 5, 5
    grid = (205, 205, 215, 255)
    for i in range(len(GLYPH[0]) + 1):
        c.fill(left + i * cell, top, 1, len(GLYPH) * cell + 1, grid)
    for j in range(len(GLYPH) + 1):
        c.fill(left, top + j * cell, len(GLYPH[0]) * cell + 1, 1, grid)
    for j, row in enumerate(GLYPH):
        for i, mark in enumerate(row):
            if mark == "#":
                c.fill(left + i * cell + 1, top + j * cell + 1, cell - 1, cell - 1,
                       (20, 20, 60, 255))
    # The cell being flipped, picked out in red.
    c.fill(left + 5 * cell + 1, top + 2 * cell + 1, cell - 1, cell - 1, (220, 40, 40, 255))
    # A pen lying across the lower right corner, point towards the red cell.
    for k in range(9):
        x, y = 29 - k, 30 - k
        c.put(x, y, (240, 180, 40, 255))
        c.put(x - 1, y, (200, 140, 20, 255))
        c.put(x, y - 1, (255, 210, 90, 255))
    c.put(20, 21, (60, 40, 30, 255))
    c.put(21, 20, (60, 40, 30, 128))
    return c


def generic_application():
    """Any program: a small window with a title bar and a few shapes inside."""
    c = Canvas()
    c.shadow(3, 4, 26, 24)
    c.fill(3, 4, 26, 24, (235, 235, 235, 255))
    c.frame(3, 4, 26, 24, (60, 60, 70, 255))
    c.fill(4, 5, 24, 4, (120, 90, 170, 255))  # title bar
    c.fill(6, 12, 8, 6, (70, 130, 200, 255))  # a panel
    c.fill(16, 12, 10, 2, (150, 150, 150, 255))  # lines of text
    c.fill(16, 16, 8, 2, (150, 150, 150, 255))
    for i in range(4):  # a diamond "button"
        c.fill(10 - i, 20 + i, 1 + 2 * i, 1, (230, 150, 40, 255))
        c.fill(10 - i, 26 - i, 1 + 2 * i, 1, (230, 150, 40, 255))
    c.fill(16, 22, 10, 3, (110, 180, 110, 255))
    return c


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    terminal_window().write_png(folder / "Shellwin.png")
    glyph_editor().write_png(folder / "Glyphwork.png")
    generic_application().write_png(folder / "generic.png")


if __name__ == "__main__":
    main()
