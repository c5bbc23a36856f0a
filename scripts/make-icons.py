#!/usr/bin/env python3
"""Draws every icon of the field client's forms (client/res, client/util/res,
client/update/res): .ico files holding one 32-bit BMP image, and one PNG;
and the client's program icon for the desktop entry (packaging/icons/), as
PNG files at the sizes of the icon theme.
The drawings are plain shapes on a 32-unit grid, scaled to each icon's size,
so the same run always writes the same bytes.

    make-icons.py [CLIENTDIR]   (default: the client/ folder beside scripts/;
                                 the program icons go to ../packaging from it)
"""
import math
import os
import struct
import sys
import zlib

CLEAR = (0, 0, 0, 0)
GREEN = (30, 150, 40, 255)
DARK_GREEN = (30, 140, 60, 255)
RED = (210, 30, 30, 255)
BLUE = (30, 80, 200, 255)
NAVY = (40, 70, 140, 255)
GREY = (90, 90, 100, 255)
MID_GREY = (120, 120, 120, 255)
LINE = (60, 60, 60, 255)
WHITE = (250, 250, 250, 255)
GOLD = (200, 160, 20, 255)


class Canvas:
    """n x n RGBA pixels; shapes are given on a 32-unit grid."""

    def __init__(self, n):
        self.n = n
        self.px = [[CLEAR] * n for _ in range(n)]

    def fill(self, inside, colour):
        """Sets every pixel whose centre (in grid units) satisfies inside(x, y)."""
        k = 32.0 / self.n
        for j in range(self.n):
            for i in range(self.n):
                if inside((i + 0.5) * k, (j + 0.5) * k):
                    self.px[j][i] = colour

    def rect(self, x0, y0, x1, y1, colour):
        self.fill(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour)

    def disc(self, cx, cy, r, colour):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour)

    def triangle(self, tip_x, base_x, cy, half, colour):
        """A triangle pointing at tip_x from a base of 2*half at base_x."""
        length = abs(base_x - tip_x)

        def inside(x, y):
            t = (x - tip_x) / (base_x - tip_x)
            return 0 <= t <= 1 and abs(y - cy) <= half * t

        if length:
            self.fill(inside, colour)


# --- Drawings -------------------------------------------------------------

def cross(colour):
    def draw(c):
        c.fill(lambda x, y: abs(x - y) <= 2.5 or abs(x + y - 32) <= 2.5, colour)
    return draw


def document(c):
    c.rect(6, 3, 26, 29, LINE)
    c.rect(7, 4, 25, 28, WHITE)
    for y in (9, 13, 17, 21):
        c.rect(10, y, 22, y + 1.5, GREY)


def table(c):
    c.rect(4, 5, 28, 27, WHITE)
    c.rect(4, 5, 28, 10, (120, 170, 230, 255))
    for y in (5, 10, 15.5, 21, 26):
        c.rect(4, y, 28, y + 1, BLUE)
    for x in (4, 11.5, 19.5, 27):
        c.rect(x, 5, x + 1, 27, BLUE)


def car(colour):
    def draw(c):
        c.rect(3, 14, 29, 23, colour)
        c.rect(9, 8, 23, 14, colour)
        c.rect(11, 10, 21, 14, (210, 235, 255, 255))
        c.disc(9, 23, 4, (30, 30, 30, 255))
        c.disc(23, 23, 4, (30, 30, 30, 255))
    return draw


def arrow(left):
    def draw(c):
        if left:
            c.triangle(3, 16, 16, 13, DARK_GREEN)
            c.rect(16, 11, 29, 21, DARK_GREEN)
        else:
            c.triangle(29, 16, 16, 13, DARK_GREEN)
            c.rect(3, 11, 16, 21, DARK_GREEN)
    return draw


def in_red(c):
    c.rect(16, 4, 28, 28, MID_GREY)
    c.rect(3, 13, 14, 19, RED)
    c.triangle(21, 13, 16, 8, RED)


def gear(colour):
    def inside(x, y):
        dx, dy = x - 16, y - 16
        r2 = dx * dx + dy * dy
        tooth = (abs(dx) < 3 or abs(dy) < 3 or abs(abs(dx) - abs(dy)) < 3) and r2 < 15 * 15
        return (r2 < 11 * 11 or tooth) and r2 > 4 * 4

    def draw(c):
        c.fill(inside, colour)
    return draw


def key_gear(c):
    gear(GREY)(c)
    c.rect(18, 24, 31, 28, GOLD)
    c.disc(22, 26, 4, GOLD)


def refresh(c):
    # Three quarters of a ring with an arrow head at its open end.
    def ring(x, y):
        dx, dy = x - 16, y - 16
        r = math.hypot(dx, dy)
        return 7 <= r <= 11 and not (dx > 0 and dy < 0)

    c.fill(ring, GREEN)
    c.fill(lambda x, y: 16 <= x <= 25 and abs(y - 9) <= (25 - x) * 0.8 and y <= 16, GREEN)


def save(c):  # a floppy disk
    c.rect(4, 4, 28, 28, NAVY)
    c.rect(8.5, 4, 23.5, 12.5, (220, 220, 225, 255))
    c.rect(18.5, 5.5, 21.5, 11.5, NAVY)
    c.rect(7.5, 17.5, 24.5, 28, WHITE)


def clipboard(c):
    c.rect(5, 5, 27, 29, (150, 100, 50, 255))
    c.rect(8, 8, 24, 27, WHITE)
    c.rect(12, 3, 20, 8, MID_GREY)
    for y in (12, 16, 20):
        c.rect(10, y, 22, y + 1.5, (40, 90, 180, 255))


def program_icon(c):
    """A white car on a green tile with rounded corners."""
    def tile(x, y):
        cx = min(max(x, 5), 27)
        cy = min(max(y, 5), 27)
        return (x - cx) ** 2 + (y - cy) ** 2 <= 16

    c.fill(tile, DARK_GREEN)
    c.rect(5, 15, 27, 22, WHITE)
    c.rect(10, 10, 22, 15, WHITE)
    c.rect(12, 11.5, 20, 15, (120, 190, 235, 255))
    c.disc(10.5, 22, 3.2, (30, 30, 30, 255))
    c.disc(21.5, 22, 3.2, (30, 30, 30, 255))


# Paths below client/: (drawing, size in pixels).
ICONS = {
    "res/Arrow2 Left.ico": (arrow(True), 32),
    "res/Arrow2 Right.ico": (arrow(False), 32),
    "res/BlueCar.ico": (car((30, 110, 210, 255)), 32),
    "res/Document.ico": (document, 32),
    "res/GreenCar.ico": (car((40, 170, 40, 255)), 32),
    "res/Refresh.ico": (refresh, 32),
    "res/Table.ico": (table, 32),
    "res/configure'.png": (gear((70, 90, 140, 255)), 32),
    "res/ctrlConfig.ico": (key_gear, 32),
    "res/delete.ico": (cross(RED), 32),
    "res/gCross.ico": (cross(GREEN), 32),
    "res/inRed.ico": (in_red, 32),
    "util/res/Table.ico": (table, 32),
    "util/res/rCross.ico": (cross(RED), 32),
    "update/res/Arrow2 Left.ico": (arrow(True), 48),
    "update/res/Clipboard Copy.ico": (clipboard, 48),
    "update/res/Document.ico": (document, 48),
    "update/res/Save.ico": (save, 48),
}


# Paths below the repository: (drawing, size in pixels).
PROGRAM_ICONS = {
    "packaging/icons/%dx%d/korva3terclient.png" % (n, n): (program_icon, n) for n in (48, 128, 256)
}


# --- Files ----------------------------------------------------------------

def ico_bytes(c):
    n = c.n
    pixels = b"".join(struct.pack("BBBB", b, g, r, a) for row in reversed(c.px) for (r, g, b, a) in row)
    mask = b"\0" * (((n + 31) // 32) * 4 * n)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    entry = struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def png_bytes(c):
    raw = b"".join(b"\0" + b"".join(struct.pack("BBBB", *p) for p in row) for row in c.px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", c.n, c.n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "client")
    top = os.path.dirname(os.path.abspath(out))
    icons = [(os.path.join(out, name), d) for name, d in ICONS.items()]
    icons += [(os.path.join(top, name), d) for name, d in PROGRAM_ICONS.items()]
    for path, (draw, size) in icons:
        c = Canvas(size)
        draw(c)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png_bytes(c) if path.endswith(".png") else ico_bytes(c))
    return 0


if __name__ == "__main__":
    sys.exit(main())
