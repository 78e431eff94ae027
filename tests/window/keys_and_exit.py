#!/usr/bin/env python3
"""The real window under Xvfb: keys sent with xdotool reach pad 1 (Right and
Down held in krom's WindowMultiHDMA give the picture that --input gives
headless); closing the window ends the program with status 0 within a
second, during the splash as well as during play; a ROM that cannot be
loaded ends it with status 1 and one line on stderr, and so does no ROM
without a display (with one, the ROM browser opens)."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_support as ws  # noqa: E402

KEY_FRAMES = 400


def keys(c, binary, rom, tmp):
    w, h, rgb = ws.headless_picture(binary, rom, KEY_FRAMES, tmp, script="1-%d Right+Down\n" % KEY_FRAMES)
    still = ws.headless_picture(binary, rom, KEY_FRAMES, tmp)[2]
    c.check(still != rgb, "the keys change the picture (so the check below means something)")
    want = ws.stretched(w, h, rgb, 0)
    cap = os.path.join(tmp, "keys.ppm")
    proc = subprocess.Popen([binary, "--no-save", "--frames", str(KEY_FRAMES), "--capture", cap, rom], cwd=tmp,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wid = ws.find_window(proc)
    if not c.check(wid is not None, "the window appears"):
        proc.kill()
        return
    # The picture stops changing after about 250 frames with the keys held,
    # so pressing them during the splash is early enough.
    ws.focus(wid)
    ws.xdotool("keydown", "Right", "Down")  # XTest: the server's own key path
    try:
        rc = proc.wait(timeout=60)
    finally:
        ws.xdotool("keyup", "Right", "Down")
    err = proc.stderr.read()
    c.check(rc == 0, "the run with keys held exits 0%s" % ("" if rc == 0 else " (%s)" % err.strip()))
    if rc == 0:
        cw, ch, crgb = ws.read_ppm(cap)
        same = crgb == want
        if not same:
            ws.write_png(os.path.join(tmp, "keys.png"), cw, ch, crgb)
        c.check(same, "Right+Down from the keyboard give the headless --input picture%s" %
                ("" if same else " (" + ws.first_difference(crgb, want, 640) + ")"))


def close(c, binary, rom, tmp, after, label):
    proc = subprocess.Popen([binary, "--no-save", rom], cwd=tmp, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wid = ws.find_window(proc)
    if not c.check(wid is not None, "the window appears (%s)" % label):
        proc.kill()
        return
    time.sleep(after)
    start = time.time()
    ws.close_window(wid)
    try:
        rc = proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = None
    took = time.time() - start
    c.check(rc == 0 and took < 1.0, "closing the window %s exits 0 within a second (status %s, %.2f s)" %
            (label, rc, took))


def bad_roms(c, binary, tmp):
    empty = os.path.join(tmp, "empty.sfc")
    open(empty, "wb").close()
    folder = os.path.join(tmp, "folder.sfc")
    os.mkdir(folder)
    for label, path in (("a missing file", os.path.join(tmp, "absent.sfc")), ("an empty file", empty),
                        ("a directory", folder)):
        proc = subprocess.run([binary, path], cwd=tmp, capture_output=True, text=True, timeout=60)
        lines = proc.stderr.strip().splitlines()
        c.check(proc.returncode == 1 and len(lines) == 1,
                "%s as the ROM: status 1 and one line (status %d, %s)" % (label, proc.returncode, lines))
    # Without a ROM the window opens the browser (tests/window/menus.py); without a display it cannot.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    proc = subprocess.run([binary], cwd=tmp, capture_output=True, text=True, timeout=60, env=env)
    lines = proc.stderr.strip().splitlines()
    c.check(proc.returncode == 1 and len(lines) == 1 and "no display" in proc.stderr,
            "no ROM and no display: status 1 and one line (%d, %s)" % (proc.returncode, lines))


def main():
    args = ws.start("shared", "testroms")
    binary = args.bin
    backdrop = os.path.abspath(os.path.join(args.testroms, "backdrop.sfc"))
    krom = os.path.join(os.path.abspath(args.shared), "roms/krom/PPU/Window/WindowMultiHDMA/WindowMultiHDMA.sfc")
    c = ws.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        if os.path.exists(krom):
            keys(c, binary, krom, tmp)
        else:
            print("skip: the key check needs the shared ROM corpus (%s)" % krom)
        close(c, binary, backdrop, tmp, 2.0, "while the game runs")
        close(c, binary, backdrop, tmp, 0.2, "during the splash")
        bad_roms(c, binary, tmp)
    c.finish()


if __name__ == "__main__":
    main()
