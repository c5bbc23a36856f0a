#!/usr/bin/env python3
"""Draws the small icons of the field client's forms under client/ as
.ico files holding one 32x32 PNG image each.

    make-icons.py [CLIENTDIR]   (default: the client/ folder beside scripts/)
"""
import os
import struct
import sys
import zlib

SIZE = 32


def png(pixels):
    """RGBA rows -> PNG bytes."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(pixels):
    image = png(pixels)
    head = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return head + entry + image


def canvas(test):
    """Pixels coloured by test(x, y) -> RGBA or None (transparent)."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            c = test(x, y)
            row.append(c if c else (0, 0, 0, 0))
        rows.append(row)
    return rows


GREEN = (30, 150, 40, 255)
RED = (210, 30, 30, 255)
GREY = (90, 90, 100, 255)
BLUE = (30, 80, 200, 255)
WHITE = (250, 250, 250, 255)
BLACK = (20, 20, 20, 255)


def cross(colour):
    return lambda x, y: colour if abs(x - y) <= 2 or abs(x + y - 31) <= 2 else None






def document(x, y):
    if 6 <= x <= 25 and 3 <= y <= 28:
        if x in (6, 25) or y in (3, 28):
            return BLACK
        if 10 <= x <= 21 and y in (9, 13, 17, 21):
            return GREY
        return WHITE
    return None




def table(x, y):
    if not (4 <= x <= 27 and 5 <= y <= 26):
        return None
    if x in (4, 11, 19, 27) or y in (5, 10, 15, 21, 26):
        return BLUE
    return (120, 170, 230, 255) if y < 10 else WHITE


# Paths below client/.
ICONS = {
    "res/gCross.ico": cross(GREEN),
    "res/delete.ico": cross(RED),
    "res/Document.ico": document,
    "util/res/rCross.ico": cross(RED),
    "util/res/Table.ico": table,
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "client")
    for name, draw in ICONS.items():
        os.makedirs(os.path.dirname(os.path.join(out, name)), exist_ok=True)
        with open(os.path.join(out, name), "wb") as f:
            f.write(ico(canvas(draw)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
