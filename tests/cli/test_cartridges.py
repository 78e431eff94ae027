#!/usr/bin/env python3
"""The project's own test cartridges, run headless: each must show PASS on
every case line, the summary "ALL n PASS" and the green backdrop.

The screen is read back with the cartridges' font (testroms/common/font.txt):
8 x 8 cells, ink being any pixel unlike the backdrop (the top-left pixel,
which the library never draws on). The layout is the library's: the title on
the first text line, one case per line with its verdict at column 22, the
summary last (see testroms/README.md)."""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testroms", "common"))
import font  # noqa: E402

# Each test cartridge and the fewest cases it must show.
CARTRIDGES = {
    "dsp1.sfc": 20,
    "sa1.sfc": 21,
}
VERDICT_COL = 22


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("%s: not an 8-bit binary PPM" % path)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("%s: short picture" % path)
    return width, height, pixels


def read_screen(width, height, pixels):
    """The text lines on the screen and the backdrop colour (r, g, b)."""
    backdrop = pixels[0:3]
    ink = [[pixels[(y * width + x) * 3:(y * width + x) * 3 + 3] != backdrop for x in range(width)]
           for y in range(height)]
    glyphs = {}
    for ch, rows in font.load().items():
        glyphs[tuple(sum(bit << (7 - x) for x, bit in enumerate(row)) for row in rows)] = ch

    def decode(dx, dy):
        lines, known = [], 0
        for top in range(dy, height - 7, 8):
            text = ""
            for left in range(dx, width - 7, 8):
                cell = tuple(sum(ink[top + y][left + x] << (7 - x) for x in range(8)) for y in range(8))
                ch = glyphs.get(cell, "~")
                known += ch not in " ~"
                text += ch
            lines.append(text.rstrip())
        return known, lines

    # The picture may start a line or more into the first character row.
    best = max((decode(dx, dy) for dy in range(8) for dx in range(8)), key=lambda r: r[0])
    return best[1], tuple(backdrop)


def check_screen(lines, backdrop, least):
    """Problems with a finished test screen; none when every case passed."""
    text = [l.strip() for l in lines if l.strip()]
    if len(text) < 2:
        return ["no title and summary on the screen (the cartridge did not finish)"]
    cases, summary = text[1:-1], text[-1]
    if not summary.startswith(("ALL ", "FAILED ")):
        return ["no summary line (the cartridge did not finish); last line %r" % summary]
    problems = []
    for line in (l for l in lines if l.strip() and l.strip() in cases):
        if line[VERDICT_COL:VERDICT_COL + 4] != "PASS":
            problems.append("case line does not read PASS: %r" % line.strip())
    if summary != "ALL %d PASS" % len(cases):
        problems.append("summary %r after %d case lines" % (summary, len(cases)))
    if len(cases) < least:
        problems.append("%d case lines, expected at least %d" % (len(cases), least))
    r, g, b = backdrop
    if not (g >= 40 and r < 24 and b < 24):
        problems.append("backdrop is not the all-pass green: rgb%s" % (backdrop,))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--roms", required=True, help="the folder the build writes the test cartridges to")
    ap.add_argument("--frames", type=int, default=120)
    args = ap.parse_args()
    binary = os.path.abspath(args.bin)
    if not os.path.isdir(args.roms) or not any(n.endswith(".sfc") for n in os.listdir(args.roms)):
        print("no test cartridges built (ca65/ld65 missing?): skipped")
        return 77
    failures = 0
    for name, least in sorted(CARTRIDGES.items()):
        rom = os.path.join(os.path.abspath(args.roms), name)
        if not os.path.exists(rom):
            print("FAIL %s: not built" % name)
            failures += 1
            continue
        with tempfile.TemporaryDirectory() as tmp:
            shot = os.path.join(tmp, "shot.ppm")
            proc = subprocess.run([binary, "--headless", "--frames", str(args.frames), "--screenshot", shot, rom],
                                  cwd=tmp, capture_output=True, text=True)
            if proc.returncode != 0 or not os.path.exists(shot):
                print("FAIL %s: the run failed (exit %d): %s" % (name, proc.returncode, proc.stderr.strip()))
                failures += 1
                continue
            lines, backdrop = read_screen(*read_ppm(shot))
        for line in lines:
            if line.strip():
                print("     %s | %s" % (name, line))
        problems = check_screen(lines, backdrop, least)
        for p in problems:
            print("FAIL %s: %s" % (name, p))
        if not problems:
            print("ok   %s" % name)
        failures += bool(problems)
    print("%d passed, %d failed" % (len(CARTRIDGES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
