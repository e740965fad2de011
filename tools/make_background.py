#!/usr/bin/env python3
"""Draws the window's background picture (800 x 500) and writes it as a PNG.

Night sky, a moon, two mountain ridges, a darker caption strip at the top and
a calmer band behind the controls. Standard library only; the output is the
same on every run.

usage: make_background.py OUTPUT.png
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 800, 500
CAPTION = 32
MOON = (600.0, 118.0, 34.0)  # centre x, centre y, radius
GLOW = 150.0


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sky(y):
    top, middle, bottom = (10, 18, 34), (30, 58, 88), (14, 24, 38)
    t = y / (HEIGHT - 1)
    return mix(top, middle, t / 0.62) if t < 0.62 else mix(middle, bottom, (t - 0.62) / 0.38)


def ridge(x, base, waves):
    return base + sum(a * math.sin(x * f + p) for a, f, p in waves)


def stars():
    seed, points = 20261215, {}
    for _ in range(140):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        x = seed % WIDTH
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        y = CAPTION + seed % 200
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        points[(x, y)] = 120 + seed % 120
    return points


def render():
    back = [ridge(x, 250, [(28, 0.011, 0.4), (14, 0.027, 1.9), (6, 0.071, 0.3)]) for x in range(WIDTH)]
    front = [ridge(x, 300, [(22, 0.008, 2.2), (11, 0.021, 0.7), (4, 0.09, 1.1)]) for x in range(WIDTH)]
    star_points = stars()
    mx, my, mr = MOON
    rows = []
    for y in range(HEIGHT):
        base = sky(y)
        row = bytearray()
        for x in range(WIDTH):
            colour = base
            if y < front[x] and (x, y) in star_points and y < back[x] - 6:
                colour = mix(colour, (255, 255, 240), star_points[(x, y)] / 255)
            d = math.hypot(x - mx, y - my)
            if d < GLOW:
                colour = mix(colour, (120, 140, 170), ((GLOW - d) / GLOW) ** 2 * 0.55)
                if d <= mr + 1:
                    moon = mix((246, 240, 214), (226, 220, 196), min(1.0, d / mr))
                    colour = mix(colour, moon, min(1.0, mr + 1 - d))  # soft rim
            if y >= back[x]:
                colour = mix((34, 52, 78), (22, 34, 52), min(1.0, (y - back[x]) / 120))
            if y >= front[x]:
                colour = mix((18, 28, 44), (9, 14, 24), min(1.0, (y - front[x]) / 160))
            if y < CAPTION:
                colour = tuple(c * 0.6 for c in colour)
            elif y == CAPTION:
                colour = (70, 96, 130)
            row += bytes(int(round(min(255.0, max(0.0, c)))) for c in colour)
        rows.append(row)
    return rows


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        # Filter "Sub": the smooth rows turn into runs of small numbers.
        raw.append(1)
        previous = bytes(3)
        for i in range(0, len(row), 3):
            pixel = row[i:i + 3]
            raw += bytes((pixel[k] - previous[k]) & 0xFF for k in range(3))
            previous = pixel
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(png(render()))


if __name__ == "__main__":
    main()
