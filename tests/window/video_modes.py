#!/usr/bin/env python3
"""The real window under Xvfb: for each video mode the 640 x 480 back buffer
it presents equals the headless picture of the same frame stretched into the
mode's rectangle with black borders (a 224-line and a 239-line picture), and
the window on the screen shows that back buffer (each channel within 2 of
the back buffer's widening: the display converts 5 bits to 8 its own way)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_support as ws  # noqa: E402

FRAMES = 40


def main():
    args = ws.start("shared", "testroms")
    binary = args.bin
    c = ws.Checks()
    roms = [(os.path.abspath(os.path.join(args.testroms, "pal.sfc")), (0, 1, 2))]
    krom = os.path.join(os.path.abspath(args.shared), "roms/krom/PPU/Window/WindowMultiHDMA/WindowMultiHDMA.sfc")
    if os.path.exists(krom):
        roms.insert(0, (krom, (0, 1, 2)))
    else:
        print("note: the shared ROM corpus is absent; only the project's own cartridge is used")

    with tempfile.TemporaryDirectory() as tmp:
        for rom, modes in roms:
            name = os.path.basename(rom)
            w, h, rgb = ws.headless_picture(binary, rom, FRAMES, tmp)
            for mode in modes:
                cap = os.path.join(tmp, "cap%d.ppm" % mode)
                proc = subprocess.run([binary, "--no-save", "--frames", str(FRAMES), "--video-mode", str(mode),
                                       "--capture", cap, rom], cwd=tmp, capture_output=True, text=True, timeout=120)
                if not c.check(proc.returncode == 0, "%s mode %d: the window run exits 0%s" %
                               (name, mode, "" if proc.returncode == 0 else " (%s)" % proc.stderr.strip())):
                    continue
                cw, ch, crgb = ws.read_ppm(cap)
                want = ws.stretched(w, h, rgb, mode)
                same = (cw, ch) == (640, 480) and crgb == want
                if not same:
                    ws.write_png(os.path.join(tmp, "got.png"), cw, ch, crgb)
                c.check(same, "%s (%d lines) mode %d: the back buffer is the stretched picture%s" %
                        (name, h, mode, "" if same else " (" + ws.first_difference(crgb, want, 640) + ")"))

        # The screen itself: grab the window while it shows a still picture.
        rom = roms[0][0]
        w, h, rgb = ws.headless_picture(binary, rom, FRAMES, tmp)
        want = ws.stretched(w, h, rgb, 0)
        proc = subprocess.Popen([binary, "--no-save", "--frames", "600", rom], cwd=tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wid = ws.find_window(proc)
        seen = None
        if c.check(wid is not None, "the window appears"):
            end = time.time() + 8
            while time.time() < end and proc.poll() is None:
                shot = ws.xwd_window(wid)
                if shot and shot[:2] == (640, 480) and ws.close_enough(shot[2], want, 2):
                    seen = shot
                    break
                time.sleep(0.2)
            if not seen and shot:
                ws.write_png(os.path.join(tmp, "screen.png"), *shot)
            c.check(seen is not None, "the screen shows the back buffer, pixel for pixel%s" %
                    ("" if seen or not shot else " (" + ws.first_difference(shot[2], want, 640) + ")"))
            # A wide window: the picture keeps its 4:3 shape, centred, black bars beside it.
            ws.xdotool("windowmove", "--sync", wid, 0, 0)
            ws.xdotool("windowsize", "--sync", wid, 900, 400)
            bars, size = None, None
            end = time.time() + 8
            while time.time() < end and proc.poll() is None:
                shot = ws.xwd_window(wid)
                if shot and shot[0] > shot[1] * 4 // 3 + 8:
                    sw, sh, srgb = shot
                    size = (sw, sh)
                    left = (sw - sh * 4 // 3) // 2  # where the picture starts

                    def column(x):
                        return any(srgb[3 * (y * sw + x) + k] for y in range(sh) for k in range(3))
                    bars = not any(column(x) for x in list(range(0, left - 1)) + list(range(sw - left + 1, sw)))
                    bars = bars and column(sw // 2)
                    if bars:
                        break
                time.sleep(0.2)
            c.check(bool(bars), "a wide window (%s) shows the picture 4:3 in the middle, black beside it" % (size,))
        proc.kill()
        proc.wait()
    c.finish()


if __name__ == "__main__":
    main()
