#!/usr/bin/env python3
"""Draws the client's small 24x24 icons as 32-bit .ico files.

    make-icons.py DIR   (writes DIR/rCross.ico and DIR/Table.ico)
"""
import os
import struct
import sys

SIZE = 24


def ico(pixels):
    """pixels: SIZE rows top-down of (r, g, b, a)."""
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(struct.pack("BBBB", b, g, r, a) for row in reversed(pixels) for (r, g, b, a) in row)
    mask = b"\0" * (4 * SIZE)  # 24 bits padded to 32 per row, all drawn through alpha
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def cross():
    red, none = (200, 20, 20, 255), (0, 0, 0, 0)
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            on = 3 <= x <= 20 and 3 <= y <= 20 and (abs(x - y) <= 1 or abs(x + y - 23) <= 1)
            row.append(red if on else none)
        rows.append(row)
    return rows


def table():
    line, cell, head, none = (30, 60, 120, 255), (250, 250, 250, 255), (120, 170, 230, 255), (0, 0, 0, 0)
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            if not (2 <= x <= 21 and 3 <= y <= 20):
                row.append(none)
            elif x in (2, 8, 15, 21) or y in (3, 7, 11, 16, 20):
                row.append(line)
            else:
                row.append(head if y < 7 else cell)
        rows.append(row)
    return rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, pixels in (("rCross.ico", cross()), ("Table.ico", table())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(ico(pixels))
    return 0


if __name__ == "__main__":
    sys.exit(main())
