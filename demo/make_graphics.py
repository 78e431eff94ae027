#!/usr/bin/env python3
"""Draws the demo cartridge's pictures and writes them in the console's
formats: usage make_graphics.py OUTDIR.

Writes bg.chr (4bpp tiles shared by BG1 and BG2), title.map, field.map and
clouds.map (32x32 maps), font.chr (2bpp, one tile per character code from
$20), obj.chr (4bpp sprite tiles), palette.bin (all 256 colours),
title_sky.hdma and play_sky.hdma (backdrop gradients as HDMA tables for
colour 0), and graphics.inc, which names them for the assembler. Everything
is drawn here from code; nothing is read from outside."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from glyphs import GLYPHS, rows  # noqa: E402

W, H = 256, 224


def bgr(r, g, b):
    """A console colour from 5-bit components."""
    return (b << 10) | (g << 5) | r


# Palette numbers as CGRAM places them (4bpp BG palettes are 16 colours).
TITLE_PAL = 2    # BG palette 2: colours 32-47
CLOUD_PAL = 4    # colours 64-79
FIELD_PAL = 5    # colours 80-95

PALETTE = [0] * 256
# BG3 text palettes (4 colours each): white, lit yellow, dim, cyan.
for base, ink, shade in ((0, (31, 31, 31), (2, 2, 6)), (4, (31, 28, 6), (6, 3, 0)),
                         (8, (13, 14, 19), (1, 1, 4)), (12, (12, 28, 31), (1, 2, 7))):
    PALETTE[base + 1] = bgr(*ink)
    PALETTE[base + 2] = bgr(*shade)
TITLE_COLOURS = {
    1: (31, 31, 29), 2: (17, 17, 24),              # stars
    3: (31, 31, 22), 4: (31, 25, 8), 5: (28, 14, 4), 6: (5, 1, 9),  # logo
    7: (31, 30, 19), 8: (31, 21, 9),               # sun
    9: (15, 8, 19), 10: (8, 4, 13), 11: (3, 2, 7),  # far, middle and near hills
    12: (1, 1, 3), 13: (31, 23, 7), 14: (22, 11, 17), 15: (11, 6, 16),
}
CLOUD_COLOURS = {1: (31, 31, 31), 2: (25, 28, 31), 3: (19, 23, 30)}
FIELD_COLOURS = {
    1: (9, 19, 12), 2: (14, 25, 12),               # far hills and their rim
    3: (10, 23, 6), 4: (16, 28, 8),                # grass and its light blades
    5: (6, 16, 4), 6: (3, 10, 3),                  # darker grass bands
    7: (31, 16, 22), 8: (31, 29, 8), 9: (31, 31, 31),  # flowers
    10: (13, 8, 4), 11: (20, 14, 8),               # path
    12: (5, 3, 2), 13: (8, 5, 3),                  # earth and pebbles
}
for pal, colours in ((TITLE_PAL, TITLE_COLOURS), (CLOUD_PAL, CLOUD_COLOURS), (FIELD_PAL, FIELD_COLOURS)):
    for i, c in colours.items():
        PALETTE[pal * 16 + i] = bgr(*c)
# Sprite palettes (colours 128-255): 0 the yellow player, 1 the blue one, 6 the
# sparkles (palettes 4-7 take part in colour math: they are added as light).
for pal, colours in ((0, [(13, 5, 0), (31, 26, 4), (31, 31, 22), (3, 1, 1), (31, 15, 14)]),
                     (1, [(1, 5, 14), (8, 22, 31), (24, 31, 31), (1, 1, 4), (28, 16, 31)]),
                     (6, [(26, 26, 20), (24, 20, 8), (10, 7, 2), (0, 0, 0), (0, 0, 0)])):
    for i, c in enumerate(colours):
        PALETTE[128 + pal * 16 + 1 + i] = bgr(*c)


class Picture:
    """A picture of colour indices 0-15; 0 is transparent."""

    def __init__(self, w=W, h=H):
        self.w, self.h = w, h
        self.px = [[0] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def get(self, x, y):
        return self.px[y][x] if 0 <= x < self.w and 0 <= y < self.h else 0

    def disc(self, cx, cy, r, c, wrap=False):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x % self.w if wrap else x, y, c)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)


def ridge(x, base, waves):
    return base + sum(a * math.sin(2 * math.pi * k * x / 256 + p) for a, k, p in waves)


class Lcg:
    """A small fixed generator so that every build draws the same stars."""

    def __init__(self, seed):
        self.s = seed

    def next(self, n):
        self.s = (self.s * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.s >> 8) % n


def draw_logo(p, text, x0, y0, scale):
    """Big letters from the 5x7 shapes: a bevelled face, an outline and a shadow."""
    ink = set()
    for i, ch in enumerate(text):
        for gy, r in enumerate(rows(ch)):
            for gx, c in enumerate(r):
                if c == "#":
                    for yy in range(scale):
                        for xx in range(scale):
                            ink.add((x0 + i * (5 * scale + 6) + gx * scale + xx, y0 + gy * scale + yy))
    height = 7 * scale
    for (x, y) in ink:  # shadow
        for dx, dy in ((2, 2), (3, 3), (1, 2), (2, 3)):
            p.put(x + dx, y + dy, 6)
    for (x, y) in ink:  # outline
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                p.put(x + dx, y + dy, 6)
    for (x, y) in ink:
        t = (y - y0) / height
        c = 3 if t < 0.22 else 4 if t < 0.62 else 5
        if (x - 1, y) not in ink or (x, y - 1) not in ink:
            c = 3 if t < 0.62 else 4  # lit top-left edges
        p.put(x, y, c)


def draw_title():
    p = Picture()
    rng = Lcg(1234)
    logo_x0, logo_y0, scale = 27, 22, 4
    for _ in range(70):  # stars in the upper sky, clear of the logo
        x, y = rng.next(W), rng.next(120)
        if 14 <= y <= 60 and 18 <= x <= 240:
            continue
        p.put(x, y, 1 if rng.next(3) == 0 else 2)
        if rng.next(9) == 0:  # a few bright ones with a cross
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                p.put(x + dx, y + dy, 2)
    sun_x, sun_y = 82, 152
    p.disc(sun_x, sun_y, 34, 14)
    p.disc(sun_x, sun_y, 31, 8)
    p.disc(sun_x, sun_y, 26, 7)
    far = [(7, 2, 1.0), (4, 5, 0.3), (2, 9, 2.0)]
    mid = [(6, 1, 2.0), (3, 3, 0.5)]
    near = [(4, 2, 0.7), (2, 6, 1.1)]
    vane_x = 186
    for x in range(W):
        yf = ridge(x, 146, far)
        ym = ridge(x, 170, mid) - 34 * math.exp(-((x - vane_x) / 38.0) ** 2)
        yn = ridge(x, 200, near)
        for y in range(H):
            if y >= yn:
                p.put(x, y, 11)
            elif y >= ym:
                p.put(x, y, 10 if y >= ym + 1.5 else 15)
            elif y >= yf:
                p.put(x, y, 9)
    base = int(ridge(vane_x, 170, mid) - 34) + 2
    top = base - 46
    p.rect(vane_x - 1, top, vane_x + 1, base, 12)      # pole
    p.disc(vane_x - 0.0, top - 1, 2.6, 13)              # finial
    ay = top + 9                                         # the arrow, pointing into the wind
    p.rect(vane_x - 20, ay - 1, vane_x + 18, ay + 1, 12)
    for i in range(8):                                   # arrow head
        p.rect(vane_x - 28 + i, ay - i // 2 - 1, vane_x - 27 + i, ay + i // 2 + 1, 13)
    for i in range(9):                                   # tail fin
        p.rect(vane_x + 12 + i, ay - 7 + i // 2, vane_x + 13 + i, ay + 1, 13)
        p.rect(vane_x + 12 + i, ay, vane_x + 13 + i, ay + 7 - i // 2, 12)
    cy = top + 21                                        # compass arms
    p.rect(vane_x - 12, cy, vane_x + 12, cy + 1, 12)
    p.disc(vane_x - 13, cy + 0.5, 1.6, 13)
    p.disc(vane_x + 13, cy + 0.5, 1.6, 13)
    draw_logo(p, "LUMIVANE", logo_x0, logo_y0, scale)
    return p


def draw_clouds():
    p = Picture(W, 96)
    blobs = [(30, 40, [(0, 0, 14), (14, -6, 12), (28, 0, 11), (-12, 3, 9)]),
             (120, 22, [(0, 0, 10), (11, -4, 9), (22, 0, 8)]),
             (190, 58, [(0, 0, 15), (16, -8, 13), (32, -2, 12), (46, 3, 9), (-13, 4, 8)])]
    for cx, cy, parts in blobs:
        for layer, shrink, dy in ((3, 0, 0), (2, 2, -1), (1, 4, -3)):
            for dx, ddy, r in parts:
                p.disc(cx + dx, cy + ddy + dy, r - shrink, layer, wrap=True)
        for x in range(cx - 30, cx + 70):  # flat bottoms
            for y in range(cy + 6, 96):
                p.put(x % W, y, 0)
    return p


def draw_field():
    """The ground strip of the play scene, lines 136-223, repeating every 256
    pixels: hills, grass with flowers and a path, then dark earth behind the
    status text (lines 172 on)."""
    p = Picture(W, 88)
    rng = Lcg(99)
    for x in range(W):
        yh = ridge(x, 14, [(6, 2, 0.4), (3, 3, 1.9), (2, 7, 0.2)])
        yg = ridge(x, 26, [(2, 4, 1.3), (1, 9, 0.1)])
        for y in range(88):
            if y >= 36:
                c = 12 if y > 37 or (x * 7 + y) % 5 else 6
            elif y >= yg:
                c = 3 if y < 29 else 5 if y < 33 else 6
                if 30 <= y < 34:
                    c = 10 if (x + y) % 7 else 11  # the path
            elif y >= yh:
                c = 2 if y < yh + 1.5 else 1
            else:
                continue
            p.put(x, y, c)
    for _ in range(120):  # grass blades and flowers
        x, y = rng.next(W), 27 + rng.next(3)
        if rng.next(4) == 0:
            c = (7, 8, 9)[rng.next(3)]
            p.put(x, y, c)
            p.put((x + 1) % W, y, c)
            p.put(x, y - 1, 4)
        else:
            p.put(x, y, 4)
            p.put(x, y - 1, 4)
    for _ in range(90):  # pebbles in the earth
        x, y = rng.next(W), 40 + rng.next(46)
        p.put(x, y, 13)
        if rng.next(2):
            p.put((x + 1) % W, y, 13)
    return p


def tile4(p, tx, ty):
    """One 8x8 tile of a picture in the 4bpp planar format."""
    out = bytearray(32)
    for y in range(8):
        for x in range(8):
            c = p.get(tx * 8 + x, ty * 8 + y)
            bit = 0x80 >> x
            for plane in range(4):
                if c & (1 << plane):
                    out[(plane >> 1) * 16 + y * 2 + (plane & 1)] |= bit
    return bytes(out)


class TileSet:
    """Tiles shared by BG1 and BG2; identical tiles are stored once."""

    def __init__(self):
        self.tiles = [bytes(32)]
        self.index = {bytes(32): 0}

    def add(self, data):
        if data not in self.index:
            self.index[data] = len(self.tiles)
            self.tiles.append(data)
        return self.index[data]

    def map(self, p, palette, first_row):
        """A 32x32 map showing picture p from tile row first_row."""
        words = [0] * 1024
        for ty in range(p.h // 8):
            for tx in range(32):
                t = self.add(tile4(p, tx, ty))
                words[(first_row + ty) * 32 + tx] = t | (palette << 10) if t else 0
        return b"".join(w.to_bytes(2, "little") for w in words)


def font_tiles():
    """2bpp tiles for the codes $20-$7F: ink colour 1 with a colour-2 shadow."""
    out = bytearray()
    for code in range(0x20, 0x80):
        ch = chr(code)
        tile = [[0] * 8 for _ in range(8)]
        if ch in GLYPHS:
            ink = [(x + 1, y) for y, r in enumerate(rows(ch)) for x, c in enumerate(r) if c == "#"]
            for x, y in ink:
                for dx, dy in ((1, 0), (0, 1), (1, 1)):
                    if x + dx < 8 and y + dy < 8:
                        tile[y + dy][x + dx] = 2
            for x, y in ink:
                tile[y][x] = 1
        for y in range(8):
            lo = hi = 0
            for x in range(8):
                if tile[y][x] & 1:
                    lo |= 0x80 >> x
                if tile[y][x] & 2:
                    hi |= 0x80 >> x
            out += bytes((lo, hi))
    return bytes(out)


def draw_lumi(p, ox, oy):
    """The player: a round glowing sprite with eyes, 16x16."""
    cx, cy = ox + 7.5, oy + 8.0
    for y in range(oy, oy + 16):
        for x in range(ox, ox + 16):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if d <= 7.4:
                p.put(x, y, 1)
            if d <= 6.3:
                p.put(x, y, 2)
    for x, y in ((ox + 4, oy + 4), (ox + 5, oy + 4), (ox + 4, oy + 5), (ox + 6, oy + 3), (ox + 3, oy + 6)):
        p.put(x, y, 3)
    for ex in (ox + 5, ox + 9):
        p.put(ex, oy + 7, 4)
        p.put(ex, oy + 8, 4)
    p.put(ox + 3, oy + 10, 5)
    p.put(ox + 11, oy + 10, 5)
    for x in range(ox + 6, ox + 9):
        p.put(x, oy + 11, 4)


def draw_sparkle(p, ox, oy, arm):
    p.rect(ox + 3, oy + 4 - arm, ox + 4, oy + 4 + arm, 2)
    p.rect(ox + 4 - arm, oy + 3, ox + 4 + arm - 1, oy + 4, 2)
    p.rect(ox + 3, oy + 3, ox + 4, oy + 4, 1)


def obj_tiles():
    """Sprite tiles: 0-1/16-17 the player (16x16), 2 a sparkle, 3 a small sparkle."""
    p = Picture(128, 16)
    draw_lumi(p, 0, 0)
    draw_sparkle(p, 16, 0, 3)
    draw_sparkle(p, 24, 0, 2)
    out = bytearray()
    for ty in range(2):
        for tx in range(16):
            out += tile4(p, tx, ty)
    return bytes(out)


def hdma_gradient(stops, lines=224):
    """An HDMA table (mode 3 into $2121) that sets colour 0 line by line."""
    colours = []
    for y in range(lines):
        for (y0, c0), (y1, c1) in zip(stops, stops[1:]):
            if y0 <= y <= y1:
                t = (y - y0) / max(1, y1 - y0)
                colours.append(bgr(*(int(round(a + (b - a) * t)) for a, b in zip(c0, c1))))
                break
        else:
            colours.append(colours[-1])
    out = bytearray()
    y = 0
    while y < lines:
        run = 1
        while y + run < lines and colours[y + run] == colours[y] and run < 127:
            run += 1
        out += bytes((run, 0, 0, colours[y] & 0xFF, colours[y] >> 8))
        y += run
    return bytes(out + b"\x00")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tiles = TileSet()
    files = {
        "title.map": tiles.map(draw_title(), TITLE_PAL, 0),
        "clouds.map": tiles.map(draw_clouds(), CLOUD_PAL, 1),
        "field.map": tiles.map(draw_field(), FIELD_PAL, 17),
        "font.chr": font_tiles(),
        "obj.chr": obj_tiles(),
        "palette.bin": b"".join(c.to_bytes(2, "little") for c in PALETTE),
        "title_sky.hdma": hdma_gradient([(0, (1, 1, 6)), (60, (5, 2, 12)), (112, (14, 5, 16)),
                                         (150, (30, 14, 8)), (170, (31, 22, 12))]),
        "play_sky.hdma": hdma_gradient([(0, (6, 12, 27)), (136, (22, 27, 31)), (160, (26, 29, 31))]),
    }
    if len(tiles.tiles) > 1024:
        sys.exit("make_graphics: %d background tiles, more than fit below the maps" % len(tiles.tiles))
    files["bg.chr"] = b"".join(tiles.tiles)
    inc = ["; Made by make_graphics.py; names the pictures for the assembler."]
    for name, data in files.items():
        path = os.path.join(out, name)
        with open(path, "wb") as f:
            f.write(data)
        label = "Gfx_" + name.replace(".", "_")
        inc.append('%s: .incbin "%s"' % (label, os.path.abspath(path)))
        inc.append("%s_SIZE = %d" % (label.upper(), len(data)))
    with open(os.path.join(out, "graphics.inc"), "w") as f:
        f.write("\n".join(inc) + "\n")
    print("make_graphics: %d background tiles" % len(tiles.tiles))


if __name__ == "__main__":
    main()
