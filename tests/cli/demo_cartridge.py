#!/usr/bin/env python3
"""The project's demo cartridge (SNES/ beside the program) run headless: the
title and its text, the way into the play scene (Start or waiting), the
sprites moved by joypads 1 and 2, the buttons held shown on screen, the
scrolling, the start counter in battery RAM across a reset, the sound
program running, and the splash picture beside the program.

Text on screen is read back cell by cell with the demo's own letter shapes
(demo/glyphs.py); demo/README.md gives the frames and places checked here."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "demo"))
from glyphs import GLYPHS, rows  # noqa: E402


def c5(r, g, b):
    """A console colour as the PPM shows it."""
    return tuple((c << 3) | (c >> 2) for c in (r, g, b))


INK = {c5(31, 31, 31): "white", c5(31, 28, 6): "lit", c5(13, 14, 19): "dim", c5(12, 28, 31): "cyan"}
P1_BODY = c5(31, 26, 4)
P2_BODY = c5(8, 22, 31)
LOGO_GOLD = c5(31, 25, 8)


class Picture:
    def __init__(self, path):
        data = open(path, "rb").read()
        magic, size, maxval, self.px = data.split(b"\n", 3)
        assert magic == b"P6" and maxval == b"255"
        self.w, self.h = map(int, size.split())

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.px[i:i + 3])

    def text(self, row, first=0, count=32):
        """The characters of one text row and the ink of each ('' for spaces)."""
        chars, inks = "", []
        for col in range(first, first + count):
            x0, y0 = col * 8 + 1, row * 8
            box = {(x, y): self.at(x0 + x, y0 + y) for y in range(7) for x in range(5)}
            found = (" ", "")
            for ch, shape in GLYPHS.items():
                ink = {(x, y) for y, r in enumerate(rows(ch)) for x, c in enumerate(r) if c == "#"}
                if not ink:
                    continue
                colour = box[next(iter(ink))]
                if colour in INK and all((box[p] == colour) == (p in ink) for p in box):
                    found = (ch, INK[colour])
                    break
            chars += found[0]
            inks.append(found[1])
        return chars, inks

    def centroid(self, colour, y1=168):
        pts = [(x, y) for y in range(y1) for x in range(self.w) if self.at(x, y) == colour]
        if not pts:
            return None
        return (sum(p[0] for p in pts) / len(pts), sum(p[1] for p in pts) / len(pts), len(pts))

    def count(self, colour, y0, y1):
        return sum(1 for y in range(y0, y1) for x in range(self.w) if self.at(x, y) == colour)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    binary = os.path.abspath(args.bin)
    here = os.path.dirname(binary)
    rom = os.path.join(here, "SNES", "Lumivane_Demo.sfc")
    splash = os.path.join(here, "splash.bmp")
    failures = []

    def check(cond, what):
        print("%-4s %s" % ("ok" if cond else "FAIL", what))
        if not cond:
            failures.append(what)

    if not os.path.isfile(rom):
        check(False, "the demo cartridge exists at %s" % rom)
        return 1

    with tempfile.TemporaryDirectory() as tmp:
        runs = [0]

        def run(frames, script=""):
            runs[0] += 1
            shot = os.path.join(tmp, "%d.ppm" % runs[0])
            cmd = [binary, "--headless", "--frames", str(frames), "--screenshot", shot, "--report"]
            if script:
                path = os.path.join(tmp, "%d.input" % runs[0])
                with open(path, "w") as f:
                    f.write(script)
                cmd += ["--input", path]
            proc = subprocess.run(cmd + [rom], cwd=tmp, capture_output=True, text=True, timeout=120)
            if proc.returncode != 0:
                raise SystemExit("demo run failed: %s" % proc.stderr.strip())
            report = dict(l.split("=", 1) for l in proc.stdout.splitlines() if "=" in l)
            return Picture(shot), report

        # The cartridge's header: LoROM with battery RAM, 2 KiB.
        image = open(rom, "rb").read()
        header = image[0x7FC0:0x7FE0]
        check(len(image) == 128 * 1024 and header[:13] == b"LUMIVANE DEMO" and header[0x15] == 0x20
              and header[0x16] == 0x02 and header[0x18] == 0x01, "header: LoROM, ROM+RAM+battery, 2 KiB")

        # Title.
        title, report = run(90)
        check(title.text(8)[0].strip() == "DEMO CARTRIDGE", "title: subtitle (row 8)")
        check(title.text(20)[0].strip() == "PRESS START", "title: PRESS START shown at frame 90")
        check(title.text(25)[0].strip() == "BOOT COUNT 00001", "title: first start counted (row 25)")
        check(title.count(LOGO_GOLD, 16, 56) > 500, "title: the logo is drawn")
        check(not 0xFFC0 <= int(report.get("apu_pc", "FFC0"), 16) <= 0xFFFF, "sound program runs outside the boot ROM")
        blinked, _ = run(50)
        check(blinked.text(20)[0].strip() == "", "title: PRESS START blinks (off at frame 50)")
        dark, _ = run(4)
        check(all(dark.at(x, y) == (0, 0, 0) for x in range(0, 256, 16) for y in range(0, 224, 16)),
              "title: black before the fade-in (frame 4)")
        still, _ = run(424)
        check(still.text(25)[0].strip() == "BOOT COUNT 00001", "title: still lit at frame 424")

        # Into the play scene: Start, or seven seconds of waiting.
        started, _ = run(80, "30 Start\n")
        line1 = started.text(1)[0]
        check(line1.startswith(" LUMIVANE DEMO") and "BOOTS 00001" in line1, "play: reached by Start (row 1)")
        check(started.text(3)[0].startswith(" P1 X080 Y112") and "P2 X160 Y112" in started.text(3)[0],
              "play: start positions (row 3)")
        waited, _ = run(470)
        check(waited.text(1)[0].startswith(" LUMIVANE DEMO"), "play: reached by waiting (frame 470)")
        early, _ = run(80, "10 Start\n")
        check(early.text(25)[0].strip() == "BOOT COUNT 00001", "title: Start during the fade-in is ignored")

        # Sprites follow the joypads: 10 frames of Right on pad 1 and Left on pad 2.
        base, _ = run(100, "30 Start\n")
        moved, _ = run(100, "30 Start\n70-79 Right\n70-79 2:Left\n")
        b1, m1 = base.centroid(P1_BODY), moved.centroid(P1_BODY)
        b2, m2 = base.centroid(P2_BODY), moved.centroid(P2_BODY)
        check(b1 and m1 and abs(m1[0] - b1[0] - 20) < 0.01 and abs(m1[1] - b1[1]) < 0.01,
              "sprite 1 moves 20 pixels right with pad 1 (%s -> %s)" % (b1, m1))
        check(b2 and m2 and abs(m2[0] - b2[0] + 20) < 0.01, "sprite 2 moves 20 pixels left with pad 2")
        check(moved.text(3)[0].startswith(" P1 X100 Y112") and "P2 X140 Y112" in moved.text(3)[0],
              "positions shown after moving")
        trail, _ = run(100, "30 Start\n60-99 Right\n")
        glow = [x for y in range(100, 140) for x in range(256) if trail.at(x, y) == c5(30, 31, 30)]
        check(len({x // 12 for x in glow}) >= 3 and max(glow) < trail.centroid(P1_BODY)[0],
              "the sparkle trail follows player 1, lit by colour math")
        up, _ = run(100, "30 Start\n45-99 Up\n")
        check(up.text(3)[0].startswith(" P1 X080 Y020"), "sprite 1 stops at the top edge (Y 20)")

        paused, _ = run(100, "30 Start\n80 Start\n85-95 Right\n")
        check(paused.text(13)[0].strip() == "PAUSED" and paused.text(3)[0].startswith(" P1 X080"),
              "Start pauses the play scene: PAUSED shown, the sprite stays")

        # Buttons held show lit, the rest dim; the joypad words in hex.
        held, _ = run(100, "30 Start\n90-100 A+L+Up\n90-100 2:B+Start\n")
        labels = ["B", "Y", "SE", "ST", "^", "v", "<", ">", "A", "X", "L", "R"]
        columns = [4, 6, 8, 11, 14, 16, 18, 20, 22, 24, 26, 28]
        for row, pad, lit in ((24, 1, {"A", "L", "^"}), (25, 2, {"B", "ST"})):
            text, inks = held.text(row)
            shown = all(text[c:c + len(l)] == l for c, l in zip(columns, labels))
            right = all(inks[c] == ("lit" if l in lit else "dim") for c, l in zip(columns, labels))
            check(shown and right and text.startswith(" P%d" % pad), "pad %d: %s lit, the others dim" % (pad, "+".join(sorted(lit))))
        check(held.text(26)[0].strip() == "JOY1 08A0 JOY2 9000 SPEED +0",
              "joypad words and speed shown (row 26): %r" % held.text(26)[0].strip())
        idle = base.text(24)[1]
        check(all(idle[c] == "dim" for c in columns), "no button lit without input")

        # The landscape scrolls one pixel a frame; the clouds at half that.
        nxt, _ = run(101, "30 Start\n")
        ground = all(nxt.at(x, y) == base.at(x + 1, y) for y in range(140, 168) for x in range(0, 250))
        check(ground, "ground scrolls left by one pixel per frame")
        later, _ = run(102, "30 Start\n")
        clouds = all(later.at(x, y) == base.at(x + 1, y) for y in range(40, 100) for x in range(0, 250))
        check(clouds, "clouds scroll at half that speed")

        # The start counter lives in battery RAM: a reset counts again.
        again, _ = run(100, "30 reset\n")
        check(again.text(25)[0].strip() == "BOOT COUNT 00002", "reset: second start counted")

    # The splash beside the program: a plain 640x480 24-bit Windows bitmap.
    ok = os.path.isfile(splash) and os.path.getsize(splash) >= 54
    if ok:
        data = open(splash, "rb").read()
        magic, size, _, _, offset = struct.unpack("<2sIHHI", data[:14])
        info = struct.unpack("<IiiHHIIiiII", data[14:54])
        ok = (magic == b"BM" and size == len(data) and offset == 54 and info[:6] == (40, 640, 480, 1, 24, 0)
              and len(data) == 54 + 640 * 480 * 3)
        colours = {data[i:i + 3] for i in range(54, len(data), 3 * 97)}
        ok = ok and len(colours) > 500
    check(ok, "splash.bmp: 640x480, 24 bits, uncompressed, a real picture")

    print("demo_cartridge: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
