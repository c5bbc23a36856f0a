#!/usr/bin/env python3
"""Draws the update dialog's four 48x48 icons as plain Windows .ico files."""
import struct
import sys

N = 48


def canvas():
    return [[(0, 0, 0, 0)] * N for _ in range(N)]


def rect(img, x0, y0, x1, y1, c):
    for y in range(max(0, y0), min(N, y1)):
        for x in range(max(0, x0), min(N, x1)):
            img[y][x] = c


def save_icon():  # a floppy disk
    img = canvas()
    rect(img, 6, 6, 42, 42, (40, 70, 140, 255))
    rect(img, 13, 6, 35, 19, (220, 220, 225, 255))
    rect(img, 28, 8, 32, 17, (40, 70, 140, 255))
    rect(img, 11, 26, 37, 42, (250, 250, 250, 255))
    return img


def arrow_left_icon():
    img = canvas()
    for y in range(N):
        for x in range(N):
            d = abs(y - 24)
            if 6 <= x < 24 and d <= x - 6:
                img[y][x] = (30, 140, 60, 255)
    rect(img, 24, 17, 42, 31, (30, 140, 60, 255))
    return img


def document_icon():  # a page with lines
    img = canvas()
    rect(img, 10, 4, 38, 44, (245, 245, 245, 255))
    for y in (12, 18, 24, 30, 36):
        rect(img, 14, y, 34, y + 2, (90, 90, 110, 255))
    for y in range(4, 44):
        for x in (10, 37):
            img[y][x] = (60, 60, 60, 255)
    return img


def clipboard_icon():
    img = canvas()
    rect(img, 8, 8, 40, 44, (150, 100, 50, 255))
    rect(img, 12, 12, 36, 40, (250, 250, 250, 255))
    rect(img, 18, 4, 30, 12, (120, 120, 120, 255))
    for y in (18, 24, 30):
        rect(img, 15, y, 33, y + 2, (40, 90, 180, 255))
    return img


def write_ico(path, img):
    pixels = b''.join(struct.pack('BBBB', b, g, r, a)
                      for row in reversed(img) for (r, g, b, a) in row)
    mask = b'\0' * (((N + 31) // 32) * 4 * N)
    header = struct.pack('<IiiHHIIiiII', 40, N, 2 * N, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', N, N, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, 'wb') as f:
        f.write(icondir + entry + image)


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else '.'
    write_ico(out + '/Save.ico', save_icon())
    write_ico(out + '/Arrow2 Left.ico', arrow_left_icon())
    write_ico(out + '/Document.ico', document_icon())
    write_ico(out + '/Clipboard Copy.ico', clipboard_icon())
