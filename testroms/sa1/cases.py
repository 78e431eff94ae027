#!/usr/bin/env python3
"""The SA-1 cartridge's tables and their expected results.

Writes the ca65 include (cases.inc) that sa1.s runs, every expected value
worked out here from the chip's documented behaviour:

- arithmetic: signed 16 x signed 16 = signed 32-bit product; signed 16 /
  unsigned 16 = 16-bit quotient and 16-bit remainder (only non-negative
  dividends, where every description agrees); the cumulative sum adds
  signed products into a 40-bit accumulator;
- variable-length bits: the data is one little-endian bit stream from the
  address on; $230C/$230D show the 16 bits from the current position, which
  moves on by the width (0 meaning 16) on each write of $2258 (fixed mode)
  or after each read of $230D (automatic mode);
- character conversion: a bitmap character (type 2: one byte per pixel;
  type 1: 4 bits per pixel packed in BW-RAM, the first pixel in the low
  nibble) becomes the console's bit-plane tile: planes 0 and 1 of line y at
  bytes 2y and 2y + 1, planes 2 and 3 at 16 + 2y, 17 + 2y, and so on, the
  leftmost pixel in bit 7;
- the 2-bit bitmap view: pixel n of the view is bits 2 x (n mod 4) of BW-RAM
  byte n / 4.

    python3 cases.py OUTPUT.inc
"""
import sys

# Math record flags (besides the $2250 value in bits 0-1).
KEEP = 0x80    # do not write $2250: the running sum goes on
SILENT = 0x40  # a step of a longer case: no line, nothing compared


def s16(v):
    return v & 0xFFFF


def product(a, b):
    return (a * b) & 0xFFFFFFFFFF


def quotient(a, b):
    assert a >= 0 and 0 < b < 0x10000
    return (a // b) | ((a % b) << 16)


def math_cases():
    """(name, flags, op1, op2, bytes compared, 40-bit expected result)."""
    out = [
        ("MULTIPLY -3 X 7", 0, -3, 7, 4, product(-3, 7)),
        ("MULTIPLY 12345X6789", 0, 12345, 6789, 4, product(12345, 6789)),
        ("MULTIPLY 8000X8000", 0, -0x8000, -0x8000, 4, product(-0x8000, -0x8000)),
        ("DIVIDE 7 / 2", 1, 7, 2, 4, quotient(7, 2)),
        ("DIVIDE 30000 / 7", 1, 30000, 7, 4, quotient(30000, 7)),
        ("DIVIDE 1000 / FFFF", 1, 1000, 0xFFFF, 4, quotient(1000, 0xFFFF)),
    ]
    # Cumulative sums: the first step clears the accumulator.
    pairs = [(1000, 1000), (-2000, 3000), (32767, 32767)]
    total = 0
    for i, (a, b) in enumerate(pairs):
        total += a * b
        flags = (2 if i == 0 else KEEP | 2) | (0 if i == len(pairs) - 1 else SILENT)
        out.append(("SUM OF 3 PRODUCTS", flags, a, b, 5, total & 0xFFFFFFFFFF))
    total = 0
    for i in range(5):
        total += 0x8000 * 0x8000
        flags = (2 if i == 0 else KEEP | 2) | (0 if i == 4 else SILENT)
        out.append(("SUM PAST 32 BITS", flags, -0x8000, -0x8000, 5, total & 0xFFFFFFFFFF))
    return out


VAR_DATA = [0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE, 0x11, 0xA5, 0x5A, 0xC3, 0x3C, 0x0F, 0xF0, 0x81,
            0x00, 0x00, 0x00, 0x00]
AUTO = 0x80


def var_cases():
    """(name, $2258 value, steps): the 16-bit window at every step."""
    stream = int.from_bytes(bytes(VAR_DATA), "little")
    out = []
    for name, vbd, steps in [("VARBITS FIXED 5", 5, 8), ("VARBITS FIXED 16", 0, 4),
                             ("VARBITS AUTO 3", AUTO | 3, 8), ("VARBITS AUTO 11", AUTO | 11, 6)]:
        width = (vbd & 15) or 16
        windows = [(stream >> (i * width)) & 0xFFFF for i in range(steps)]
        out.append((name, vbd, steps, windows))
    return out


def planar(rows, depth):
    """Rows of pixel values (8 per row, 8 rows) as one bit-plane tile."""
    tile = [0] * (8 * depth)
    for y, row in enumerate(rows):
        for k in range(depth):
            byte = 0
            for x, pixel in enumerate(row):
                byte |= ((pixel >> k) & 1) << (7 - x)
            tile[(k // 2) * 16 + 2 * y + (k & 1)] = byte
    return tile


# Type 2: one character of one-byte pixels, every plane busy.
TYPE2_PIXELS = [[(y * 37 + x * 11 + (x ^ y) * 64) & 0xFF for x in range(8)] for y in range(8)]
TYPE2_TILE = planar(TYPE2_PIXELS, 8)

# Type 1: a 4-bit bitmap two characters wide, packed as BW-RAM holds it.
TYPE1_PIXELS = [[(y * 5 + x * 3 + x // 4) & 15 for x in range(16)] for y in range(8)]


def packed4(pixels):
    out = []
    for row in pixels:
        for x in range(0, 16, 2):
            out.append(row[x] | (row[x + 1] << 4))
    return out


TYPE1_BITMAP = packed4(TYPE1_PIXELS)
TYPE1_TILES = planar([r[:8] for r in TYPE1_PIXELS], 4) + planar([r[8:] for r in TYPE1_PIXELS], 4)

# 2-bit bitmap writes: (pixel number, value) into a zeroed area.
BITMAP_WRITES = [(0, 3), (1, 1), (2, 2), (3, 3), (5, 2), (6, 1), (9, 3), (12, 1), (15, 2), (13, 3), (1, 2)]


def bitmap_bytes(writes, size):
    out = [0] * size
    for n, v in writes:
        b, shift = n // 4, 2 * (n % 4)
        out[b] = (out[b] & ~(3 << shift)) | ((v & 3) << shift)
    return out


def table(label, data):
    lines = ["%s:" % label]
    for i in range(0, len(data), 16):
        lines.append("    .byte " + ", ".join("$%02X" % (b & 0xFF) for b in data[i:i + 16]))
    return lines


def name(text):
    assert len(text) <= 20 and text == text.upper(), text
    return '.byte "%s", 0' % text


def main():
    lines = ["; Generated by cases.py: the SA-1 cartridge's tables and expected results."]
    lines.append("; Arithmetic: flags (bits 0-1 the $2250 value), op1, op2, bytes compared,")
    lines.append("; the 5 result bytes, the name.")
    lines.append("MathCases:")
    for text, flags, a, b, count, result in math_cases():
        lines.append("    .byte $%02X" % flags)
        lines.append("    .word $%04X, $%04X" % (s16(a), s16(b)))
        lines.append("    .byte %d, " % count + ", ".join("$%02X" % ((result >> (8 * i)) & 0xFF) for i in range(5)))
        lines.append("    " + name(text))
    lines.append("    .byte $FF")

    lines += table("VarData", VAR_DATA)
    lines.append("; Variable-length bits: $2258 value, steps, the expected windows, the name.")
    lines.append("VarCases:")
    for text, vbd, steps, windows in var_cases():
        lines.append("    .byte $%02X, %d" % (vbd, steps))
        lines.append("    .word " + ", ".join("$%04X" % w for w in windows))
        lines.append("    " + name(text))
    lines.append("    .byte $FF")

    lines += table("Type2Pixels", [p for row in TYPE2_PIXELS for p in row])
    lines += table("Type2Tile", TYPE2_TILE)
    lines += table("Type1Bitmap", TYPE1_BITMAP)
    lines += table("Type1Tiles", TYPE1_TILES)
    lines.append("BitmapWrites:")
    for n, v in BITMAP_WRITES:
        lines.append("    .word %d" % n)
        lines.append("    .byte %d" % v)
    lines.append("BitmapWritesEnd:")
    lines += table("BitmapBytes", bitmap_bytes(BITMAP_WRITES, 4))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
