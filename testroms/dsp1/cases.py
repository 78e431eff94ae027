#!/usr/bin/env python3
"""The DSP-1 cartridge's cases and their expected results.

Writes the ca65 case table (cases.inc) that dsp1.s runs: each case sends a
command with its parameters through the data port and compares the results
with the values below, worked out here from the chip's documented arithmetic
(fixed-point products over the 256-step cosine table, the inverse as
mantissa and exponent, the rounded-down length, the ground-plane projection).

    python3 cases.py OUTPUT.inc
"""
import math
import sys

TABLE_TURN = 6.2836   # step of the cosine table
TURN = 6.2832         # projection angles: value x TURN / 65536 radians


def s16(v):
    """The low 16 bits of an integer, as a signed word."""
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def word(x):
    """A double as the chip stores it: truncated toward zero, low 16 bits."""
    assert math.isfinite(x), x
    frac = abs(x - math.trunc(x))
    # Stay clear of integer boundaries, where the last bit of a double decides.
    assert min(frac, 1 - frac) > 1e-6 or frac == 0, x
    return s16(math.trunc(x))


def idiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


COS = [int(65536 * math.cos(k * TABLE_TURN / 256)) for k in range(256)]
SIN = [int(65536 * math.sin(k * TABLE_TURN / 256)) for k in range(256)]


def multiply(p0, p1):
    return [s16(idiv(p0 * p1, 32768))]


def triangle(angle, radius):
    i = idiv(angle, 256) & 255
    return [s16(idiv(radius * SIN[i], 65536)), s16(idiv(radius * COS[i], 65536))]


def inverse(coefficient, exponent):
    w = 1 / math.ldexp(coefficient / 32768, exponent)
    m, e = math.frexp(w)
    return [word(m * 32768), s16(e)]


def distance(x, y, z):
    return [word(math.sqrt(x * x + y * y + z * z))]


def radians(v):
    return v * TURN / 65536


class Projection:
    """Command $02 and the raster lines of $0A that follow it."""

    def __init__(self, f0, f1, f2, e, d, angle_a, angle_z):
        self.e, self.d, self.a, self.z = e, d, angle_a, angle_z
        a, z = radians(angle_a), radians(angle_z)
        n = [math.sin(z) * math.sin(a), math.sin(z) * math.cos(a), -math.cos(z)]
        f = [f0, f1, f2]
        self.c = [f[k] - e * n[k] for k in range(3)]
        self.s = [f[k] + (d - e) * n[k] for k in range(3)]
        if n[2] == 0:
            n[2] = 1
        u = -self.c[2] / n[2]
        self.cx = word(n[0] * u + self.c[0])
        self.cy = word(n[1] * u + self.c[1])
        self.results = [0, s16(0xFECD if e == 0x2200 else 0xFFB2), self.cx, self.cy]

    def raster(self, v):
        if v == 0:
            v = 1
        z, a = radians(self.z - 16384), radians(self.a)
        m = [-math.sin(a) * math.sin(z), math.cos(a) * math.sin(z), -math.cos(z)]
        p = [self.s[k] + v * m[k] for k in range(3)]
        b = radians(self.a + 16384)
        left = [p[0] - 128 * math.sin(b), p[1] - 128 * math.cos(b), p[2]]
        right = [p[0] + 128 * math.sin(b), p[1] + 128 * math.cos(b), p[2]]
        d = self.e if self.e else 1

        def ground(edge):
            direction = [(edge[k] - self.c[k]) / d for k in range(3)]
            if direction[2] == 0:
                direction[2] += 1
            u = -self.c[2] / direction[2]
            return direction[0] * u + self.c[0], direction[1] * u + self.c[1]

        gl, gr = ground(left), ground(right)
        return [word(gr[0] - gl[0]), word(gr[1] - gl[1]),
                word((self.cx - (gr[0] + gl[0]) / 2) / v * 256),
                word((self.cy - (gr[1] + gl[1]) / 2) / v * 256)]


# Flags of a case: CONTINUE reads more results without a command (the next
# raster line); ABANDON first writes a $00 command and abandons it with $80
# on the odd port; STATUS reads the status port instead of the data port.
CONTINUE, ABANDON, STATUS = 1, 2, 4


def cases():
    out = [
        ("STATUS READY", STATUS, 0, [], [s16(0x8080)]),
        ("00 4000*4000", 0, 0x00, [0x4000, 0x4000], multiply(0x4000, 0x4000)),
        ("00 -1*1", 0, 0x00, [-1, 1], multiply(-1, 1)),
        ("00 8000*8000", 0, 0x00, [-0x8000, -0x8000], multiply(-0x8000, -0x8000)),
        ("00 -1234*5678", 0, 0x00, [-0x1234, 0x5678], multiply(-0x1234, 0x5678)),
        ("04 ANGLE 4000", 0, 0x04, [0x4000, 0x1000], triangle(0x4000, 0x1000)),
        ("04 ANGLE -1", 0, 0x04, [-1, 0x1234], triangle(-1, 0x1234)),
        ("04 ANGLE -256", 0, 0x04, [-256, 0x7FFF], triangle(-256, 0x7FFF)),
        ("04 ANGLE 2000 -R", 0, 0x04, [0x2000, -0x8000], triangle(0x2000, -0x8000)),
        ("10 INVERSE 1/2", 0, 0x10, [0x4000, 0], inverse(0x4000, 0)),
        ("10 INVERSE 6", 0, 0x10, [0x6000, 3], inverse(0x6000, 3)),
        ("10 INVERSE -1/8", 0, 0x10, [-0x4000, -2], inverse(-0x4000, -2)),
        ("28 LENGTH 3 4 0", 0, 0x28, [3, 4, 0], distance(3, 4, 0)),
        ("28 LENGTH 100..300", 0, 0x28, [100, 200, 300], distance(100, 200, 300)),
        ("28 LENGTH -8000*3", 0, 0x28, [-0x8000] * 3, distance(-0x8000, -0x8000, -0x8000)),
        ("80 ABANDONS 00", ABANDON, 0x28, [3, 4, 12], distance(3, 4, 12)),
    ]
    setup = (0x0100, 0x0180, 0x0040, 0x0200, 0x0100, 0x1000, 0x2400)
    proj = Projection(*setup)
    out.append(("02 PROJECTION", 0, 0x02, list(setup), proj.results))
    out.append(("0A RASTER LINE 40", 0, 0x0A, [0x40], proj.raster(0x40)))
    out.append(("0A RASTER LINE 41", CONTINUE, 0x0A, [], proj.raster(0x41)))
    out.append(("0A RASTER LINE 42", CONTINUE, 0x0A, [], proj.raster(0x42)))
    return out


def main():
    lines = ["; Generated by cases.py: the DSP-1 cartridge's cases.",
             "; flags, command, parameter count, result count, parameters, results, name."]
    for name, flags, command, params, results in cases():
        assert len(name) <= 20 and name == name.upper()
        words = ", ".join("$%04X" % (v & 0xFFFF) for v in params + results)
        lines.append("    .byte $%02X, $%02X, %d, %d" % (flags, command, len(params), len(results)))
        if words:
            lines.append("    .word " + words)
        lines.append('    .byte "%s", 0' % name)
    lines.append("    .byte $FF")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
