#!/usr/bin/env python3
"""Draws the main window's and the login dialog's icons (32x32) as plain
.ico files (32-bit BMP inside) and one PNG.

    make_icons.py [OUTDIR]
"""
import struct
import sys
import zlib

N = 32


def canvas():
    return [[(0, 0, 0, 0)] * N for _ in range(N)]


def rect(img, x0, y0, x1, y1, c):
    for y in range(max(0, y0), min(N, y1)):
        for x in range(max(0, x0), min(N, x1)):
            img[y][x] = c


def disc(img, cx, cy, r, c):
    for y in range(N):
        for x in range(N):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                img[y][x] = c


def car(colour):
    img = canvas()
    rect(img, 3, 14, 29, 23, colour)
    rect(img, 9, 8, 23, 14, colour)
    rect(img, 11, 10, 21, 14, (210, 235, 255, 255))
    disc(img, 9, 23, 4, (30, 30, 30, 255))
    disc(img, 23, 23, 4, (30, 30, 30, 255))
    return img


def table():
    img = canvas()
    rect(img, 3, 5, 29, 27, (250, 250, 250, 255))
    rect(img, 3, 5, 29, 10, (60, 100, 170, 255))
    for y in (5, 10, 16, 21, 26):
        rect(img, 3, y, 29, y + 1, (60, 60, 60, 255))
    for x in (3, 12, 20, 28):
        rect(img, x, 5, x + 1, 27, (60, 60, 60, 255))
    return img


def arrow(left):
    img = canvas()
    green = (30, 140, 60, 255)
    for y in range(N):
        for x in range(N):
            d = abs(y - 16)
            tip = x - 3 if left else 28 - x
            if 0 <= tip < 13 and d <= tip:
                img[y][x] = green
    if left:
        rect(img, 16, 11, 29, 21, green)
    else:
        rect(img, 3, 11, 16, 21, green)
    return img


def in_red():
    img = canvas()
    rect(img, 16, 4, 28, 28, (120, 120, 120, 255))
    red = (210, 30, 30, 255)
    rect(img, 3, 13, 14, 19, red)
    for y in range(N):
        for x in range(N):
            d = abs(y - 16)
            if 13 <= x < 21 and d <= 20 - x:
                img[y][x] = red
    return img


def gear(colour):
    img = canvas()
    for y in range(N):
        for x in range(N):
            dx, dy = x - 15.5, y - 15.5
            r2 = dx * dx + dy * dy
            tooth = (abs(dx) < 3 or abs(dy) < 3 or abs(abs(dx) - abs(dy)) < 3) and r2 < 15 * 15
            if (r2 < 11 * 11 or tooth) and r2 > 4 * 4:
                img[y][x] = colour
    return img


def key_gear():
    img = gear((90, 90, 100, 255))
    rect(img, 18, 24, 31, 28, (200, 160, 20, 255))
    disc(img, 22, 26, 4, (200, 160, 20, 255))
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


def write_png(path, img):
    raw = b''.join(b'\0' + b''.join(struct.pack('BBBB', *p) for p in row) for row in img)

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))
    png = (b'\x89PNG\r\n\x1a\n'
           + chunk(b'IHDR', struct.pack('>IIBBBBB', N, N, 8, 6, 0, 0, 0))
           + chunk(b'IDAT', zlib.compress(raw, 9))
           + chunk(b'IEND', b''))
    with open(path, 'wb') as f:
        f.write(png)


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else '.'
    write_ico(out + '/GreenCar.ico', car((40, 170, 40, 255)))
    write_ico(out + '/BlueCar.ico', car((30, 110, 210, 255)))
    write_ico(out + '/Table.ico', table())
    write_ico(out + '/inRed.ico', in_red())
    write_ico(out + '/Arrow2 Left.ico', arrow(True))
    write_ico(out + '/Arrow2 Right.ico', arrow(False))
    write_ico(out + '/ctrlConfig.ico', key_gear())
    write_png(out + "/configure'.png", gear((70, 90, 140, 255)))
