#!/usr/bin/env python3
"""Draws the start-up splash, a 640x480 24-bit Windows bitmap: a dawn sky,
a rising sun, hills with a weather vane, and the name "Lumivane" in rounded
strokes grown from the demo's own 5x7 letter shapes (no system font is
used). Usage: make_splash.py OUT.bmp

The file is the plain form the start-up's loader reads: a 14-byte file
header, a 40-byte information header, then the rows bottom-up, 3 bytes per
pixel (blue, green, red) and no padding (640 x 3 is a multiple of 4)."""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from glyphs import GLYPHS, LOWER, cells  # noqa: E402

W, H = 640, 480


class Canvas:
    def __init__(self):
        self.px = [[0.0, 0.0, 0.0] for _ in range(W * H)]

    def blend(self, x, y, colour, alpha):
        if 0 <= x < W and 0 <= y < H and alpha > 0:
            p = self.px[y * W + x]
            a = min(1.0, alpha)
            for i in range(3):
                p[i] += (colour[i] - p[i]) * a

    def bmp(self):
        rows = []
        for y in range(H - 1, -1, -1):
            row = bytearray()
            for x in range(W):
                r, g, b = (max(0, min(255, int(round(v)))) for v in self.px[y * W + x])
                row += bytes((b, g, r))
            rows.append(bytes(row))
        data = b"".join(rows)
        header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        return header + info + data


def lerp(a, b, t):
    return [x + (y - x) * t for x, y in zip(a, b)]


def gradient(stops, y):
    for (y0, c0), (y1, c1) in zip(stops, stops[1:]):
        if y <= y1:
            return lerp(c0, c1, max(0.0, (y - y0) / (y1 - y0)))
    return stops[-1][1]


def seg_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def strokes(ch, table, x0, y0, cell):
    """The glyph's ink cells joined into segments: every pair of neighbours
    across an edge, and diagonal neighbours with no shared neighbour."""
    ink = set(cells(ch, table))
    segs = []
    for (x, y) in ink:
        c = (x0 + (x + 0.5) * cell, y0 + (y + 0.5) * cell)
        segs.append((c, c))
        for dx, dy in ((1, 0), (0, 1), (1, 1), (-1, 1)):
            n = (x + dx, y + dy)
            if n not in ink:
                continue
            if dx and dy and ((x + dx, y) in ink or (x, y + dy) in ink):
                continue
            segs.append((c, (x0 + (n[0] + 0.5) * cell, y0 + (n[1] + 0.5) * cell)))
    return segs


def draw_name(cv, text, x0, y0, cell):
    radius = cell * 0.46
    outline = 3.0
    shadow = (5, 6)
    top, bottom = y0 + cell * 0.5, y0 + cell * 6.5
    for i, ch in enumerate(text):
        table = LOWER if ch in LOWER else GLYPHS
        gx = x0 + i * cell * 6
        segs = strokes(ch, table, gx, y0, cell)
        m = int(radius + outline + 10)
        xs = range(int(gx) - m, int(gx + 5 * cell) + m)
        ys = range(int(y0) - m, int(y0 + 7 * cell) + m)
        field = {}
        for y in ys:
            for x in xs:
                field[(x, y)] = min(seg_distance(x + 0.5, y + 0.5, a[0], a[1], b[0], b[1]) for a, b in segs)
        for y in ys:  # a soft shadow first, then the outline and the face
            for x in xs:
                d = field.get((x - shadow[0], y - shadow[1]))
                if d is not None:
                    cv.blend(x, y, (20, 6, 30), 0.55 * max(0.0, min(1.0, (radius + outline + 2 - d) / 4)))
        for y in ys:
            t = max(0.0, min(1.0, (y - top) / (bottom - top)))
            face = lerp((255, 244, 190), (250, 160, 50), t)
            for x in xs:
                d = field[(x, y)]
                cv.blend(x, y, (44, 14, 56), radius + outline + 0.5 - d)
                cv.blend(x, y, face, radius + 0.5 - d)
                cv.blend(x, y, (255, 255, 240), 0.6 * max(0.0, min(1.0, radius * 0.45 + 0.5 - d)) * (1 - t))


def draw_small_text(cv, text, cx, y0, dot, colour):
    width = len(text) * 6 * dot - dot
    x0 = cx - width / 2
    for i, ch in enumerate(text):
        for (x, y) in cells(ch):
            for yy in range(dot):
                for xx in range(dot):
                    cv.blend(int(x0 + (i * 6 + x) * dot + xx), int(y0 + y * dot + yy), colour, 1.0)


def main():
    out = sys.argv[1]
    cv = Canvas()
    sky = [(0, (8, 10, 36)), (170, (40, 22, 84)), (300, (120, 48, 110)), (370, (245, 130, 70)), (480, (255, 190, 110))]
    for y in range(H):
        c = gradient(sky, y)
        for x in range(W):
            cv.px[y * W + x] = list(c)
    seed = 7
    for _ in range(160):  # stars, fewer towards the horizon
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        x = (seed >> 8) % W
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        y = (seed >> 8) % 300
        b = 0.35 + 0.65 * (1 - y / 300) * ((seed >> 4) % 100) / 100
        cv.blend(x, y, (255, 250, 235), b)
        if b > 0.8:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                cv.blend(x + dx, y + dy, (255, 250, 235), b * 0.4)
    sun = (205, 372, 66)
    for y in range(sun[1] - 170, min(H, sun[1] + 170)):
        for x in range(max(0, sun[0] - 170), sun[0] + 170):
            d = math.hypot(x + 0.5 - sun[0], y + 0.5 - sun[1])
            cv.blend(x, y, (255, 200, 120), 0.45 * max(0.0, 1 - max(0.0, d - sun[2]) / 100) ** 2)
            cv.blend(x, y, lerp((255, 250, 200), (255, 170, 60), max(0.0, min(1.0, d / sun[2]))), sun[2] + 0.5 - d)

    def far(x):
        return 352 + 14 * math.sin(x / 640 * 2 * math.pi * 2 + 1) + 8 * math.sin(x / 640 * 2 * math.pi * 5 + 0.3)

    vane_x = 470

    def near(x):
        return 402 + 12 * math.sin(x / 640 * 2 * math.pi * 1.5 + 2) - 70 * math.exp(-((x - vane_x) / 95) ** 2)

    for x in range(W):
        yf, yn = far(x), near(x)
        for y in range(int(yf) - 1, H):
            cv.blend(x, y, (58, 30, 80), y + 1 - yf)
        for y in range(int(yn) - 2, H):
            cv.blend(x, y, (96, 54, 112), max(0.0, min(1.0, y + 1 - yn)) * max(0.0, 1 - (y - yn) / 3))
            cv.blend(x, y, (24, 12, 38), y - 1 - yn)
    base = near(vane_x) + 4
    top = base - 118
    dark, gold = (14, 8, 22), (255, 200, 80)

    def shape(x0, x1, y0, y1, dist, colour):
        for y in range(int(y0), int(y1) + 1):
            for x in range(int(x0), int(x1) + 1):
                cv.blend(x, y, colour, 0.5 - dist(x + 0.5, y + 0.5))

    shape(vane_x - 4, vane_x + 4, top, base, lambda x, y: seg_distance(x, y, vane_x, top, vane_x, base) - 2.6, dark)
    shape(vane_x - 7, vane_x + 7, top - 12, top, lambda x, y: math.hypot(x - vane_x, y - top + 5) - 5.5, gold)
    ay = top + 24
    shape(vane_x - 60, vane_x + 50, ay - 3, ay + 3, lambda x, y: seg_distance(x, y, vane_x - 56, ay, vane_x + 44, ay) - 2.2, dark)

    def triangle(p, a, b, c):
        """Signed distance-like value of p to a triangle: below 0 inside."""
        def edge(u, v, q):
            ex, ey = v[0] - u[0], v[1] - u[1]
            return ((q[0] - u[0]) * ey - (q[1] - u[1]) * ex) / math.hypot(ex, ey)
        centre = ((a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3)
        sign = 1 if edge(a, b, centre) < 0 else -1
        return max(sign * edge(a, b, p), sign * edge(b, c, p), sign * edge(c, a, p))

    head = ((vane_x - 78, ay), (vane_x - 50, ay - 13), (vane_x - 50, ay + 13))
    shape(vane_x - 80, vane_x - 48, ay - 15, ay + 15, lambda x, y: triangle((x, y), head[0], head[2], head[1]), gold)
    fin = ((vane_x + 30, ay), (vane_x + 62, ay - 22), (vane_x + 66, ay))
    shape(vane_x + 28, vane_x + 68, ay - 24, ay + 1, lambda x, y: triangle((x, y), fin[0], fin[2], fin[1]), gold)
    fin2 = ((vane_x + 30, ay), (vane_x + 66, ay), (vane_x + 62, ay + 22))
    shape(vane_x + 28, vane_x + 68, ay - 1, ay + 24, lambda x, y: triangle((x, y), fin2[0], fin2[2], fin2[1]), dark)
    cy = top + 56
    shape(vane_x - 36, vane_x + 36, cy - 3, cy + 3, lambda x, y: seg_distance(x, y, vane_x - 32, cy, vane_x + 32, cy) - 1.8, dark)
    for ex in (vane_x - 36, vane_x + 36):
        shape(ex - 6, ex + 6, cy - 6, cy + 6, lambda x, y, ex=ex: math.hypot(x - ex, y - cy) - 4.2, gold)

    cell = 12
    name = "Lumivane"
    draw_name(cv, name, (W - (len(name) * 6 - 1) * cell) / 2, 62, cell)
    draw_small_text(cv, "AN EMULATOR OF THE SNES", W / 2, 178, 3, (214, 226, 255))
    with open(out, "wb") as f:
        f.write(cv.bmp())


if __name__ == "__main__":
    main()
