#!/usr/bin/env python3
"""Draws the start-up picture: a 640 x 480 24-bit Windows bitmap with the
program's name in block letters over a dusk gradient. Usage: make_splash.py OUT"""
import struct
import sys

W, H = 640, 480
GLYPHS = {  # 5 x 7, one string per row
    "L": ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
    "U": ["X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "M": ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    "I": ["XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "XXXXX"],
    "V": ["X...X", "X...X", "X...X", "X...X", ".X.X.", ".X.X.", "..X.."],
    "A": [".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    "N": ["X...X", "XX..X", "X.X.X", "X.X.X", "X..XX", "X...X", "X...X"],
    "E": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
}


def main():
    out = sys.argv[1]
    px = [[(0, 0, 0)] * W for _ in range(H)]
    for y in range(H):
        t = y / (H - 1)
        row = (int(20 + 60 * t), int(10 + 20 * t), int(60 - 20 * t))  # r, g, b: indigo to plum
        px[y] = [row] * W
    text, scale, gap = "LUMIVANE", 10, 10
    width = len(text) * 5 * scale + (len(text) - 1) * gap
    x0, y0 = (W - width) // 2, (H - 7 * scale) // 2 - 20

    def block(x, y, colour):
        for yy in range(y, y + scale):
            row = px[yy] = list(px[yy])
            for xx in range(x, x + scale):
                row[xx] = colour

    for shadow, colour in ((4, (10, 5, 20)), (0, None)):
        for i, ch in enumerate(text):
            for gy, line in enumerate(GLYPHS[ch]):
                for gx, bit in enumerate(line):
                    if bit == "X":
                        x = x0 + i * (5 * scale + gap) + gx * scale + shadow
                        y = y0 + gy * scale + shadow
                        c = colour or (255, int(200 + 40 * gy / 6), int(120 + 100 * gy / 6))
                        block(x, y, c)
    for x in range(x0, x0 + width):  # a rule under the name
        px[y0 + 7 * scale + 24][x] = px[y0 + 7 * scale + 25][x] = (255, 220, 160)

    stride = (W * 3 + 3) & ~3
    data = bytearray()
    for y in range(H - 1, -1, -1):  # bottom-up
        for r, g, b in px[y]:
            data += bytes((b, g, r))
        data += bytes(stride - W * 3)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(out, "wb") as f:
        f.write(header + info + data)


if __name__ == "__main__":
    main()
