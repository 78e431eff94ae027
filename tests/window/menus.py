#!/usr/bin/env python3
"""The menus of the real program under Xvfb, driven with xdotool as a user
would: the first run (the splash for about a second, then the browser on
SNES/ beside the program with the demo cartridge, Accept plays it), Escape
opens "Game Paused", and each of its eight entries does what it says (frame
skip lowers the pictures shown, not the game's speed; Transparency switches
colour math; each video mode moves the picture to its rectangle; Reset starts
the demo again; "Game Menu" browses with cancel). Closing the window from
inside any menu ends the program with status 0 within a second. Screens are
checked against the menu's geometry and colours worked out here from the
menu's rules (the gradient, the box, the highlight, the hints), with the
title text present."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
import window_support as ws  # noqa: E402
from demo_cartridge import Picture  # noqa: E402

TOLERANCE = 14  # 5-bit channels blended twice, then widened by the display


# ---- what a menu screen looks like ----

def over(under, argb):
    a = (argb >> 24) / 255.0
    src = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
    return tuple(s * a + d * (1 - a) for s, d in zip(src, under))


def gradient(x, y):
    """The screen's shading: white top left, grey top right and bottom left, black bottom right."""
    u, v = (x + 0.5) / 640, (y + 0.5) / 480
    top, bottom = 255 + (127 - 255) * u, 127 * (1 - u)
    g = top + (bottom - top) * v
    return (g, g, g)


def highlight(x, y, row_top):
    t = (y - row_top + 0.5) / 32
    colour = (0xCC << 24) | (0 << 16) | (int(0x4C * (1 - t)) << 8) | int(0xFF + (0x4C - 0xFF) * t)
    return over(over(gradient(x, y), 0x7F0033FF), colour)


class Layout:
    """The box of a menu: width 512 or automatic (found on the screen), rows titles + entries, at most 11."""

    def __init__(self, titles, entries, width=512):
        self.titles, self.entries = titles, entries
        self.rows = min(titles + entries, 11)
        self.scrolls = self.rows < titles + entries
        self.top = 240 - self.rows * 32 // 2
        self.bottom = self.top + self.rows * 32
        self.width = width
        if width:
            self.left = 320 - width // 2
            self.right = self.left + width


def pixel(shot, x, y):
    w, h, rgb = shot
    i = (y * w + x) * 3
    return tuple(rgb[i:i + 3])


def near(p, q, tolerance=TOLERANCE):
    return all(abs(a - b) <= tolerance for a, b in zip(p, q))


def tinted(p):
    return p[2] - p[0] > 40


def menu_problem(shot, layout, selection=0, cancel=True, title_ink="black", title_row=0):
    """Why the screen is not this menu, or None. title_row None: no title drawn (a scrolled list)."""
    if not shot or shot[:2] != (640, 480):
        return "no 640 x 480 screen"
    lo = layout
    if not lo.width:  # automatic: the box's left edge, centred
        y = lo.top + 3
        left = next((x for x in range(0, 320) if tinted(pixel(shot, x, y))), None)
        if left is None:
            return "no box at line %d" % y
        lo.left, lo.right = left, 640 - left
    for r in range(lo.rows):
        y = lo.top + 32 * r + 3
        for x in (lo.left + 2, lo.right - 3):
            got = pixel(shot, x, y)
            want = highlight(x, y, lo.top + 32 * r) if lo.entries and r == lo.titles + selection else \
                over(gradient(x, y), 0x7F0033FF)
            if not near(got, want):
                return "row %d at (%d, %d): %s, not %s" % (r, x, y, got, tuple(int(c) for c in want))
        for x in (lo.left - 3, lo.right + 2):
            if not near(pixel(shot, x, y), gradient(x, y)):
                return "outside the box at (%d, %d): %s" % (x, y, pixel(shot, x, y))
    for y in (lo.top - 3, lo.bottom + 2):
        if not near(pixel(shot, 320, y), gradient(320, y)):
            return "outside the box at (320, %d): %s" % (y, pixel(shot, 320, y))
    # The title (or the message) in its ink, the entries in white.
    def count(y0, y1, test):
        return sum(1 for y in range(y0, y1) for x in range(lo.left, lo.right) if test(pixel(shot, x, y)))
    dark, white = (lambda p: max(p) < 60), (lambda p: min(p) > 220)
    if title_row is not None:
        y = lo.top + 32 * title_row
        if count(y, y + 32, dark if title_ink == "black" else white) < 60:
            return "no %s title text in row %d" % (title_ink, title_row)
    if lo.entries and count(lo.top + 32 * lo.titles, lo.top + 64 * lo.titles, white) < 60:
        return "no white entry text"
    # The hint bar: dark pieces from 230 (or 274 without cancel).
    ends = (230, 410) if cancel else (274, 366)
    for x in (ends[0] + 2, ends[1] - 3):
        if max(pixel(shot, x, 440)) > 100:
            return "no hint bar at (%d, 440): %s" % (x, pixel(shot, x, 440))
    for x in (ends[0] - 3, ends[1] + 2):
        if not near(pixel(shot, x, 440), gradient(x, 440)):
            return "the hint bar goes past (%d, 440): %s" % (x, pixel(shot, x, 440))
    if lo.scrolls and count(lo.bottom - 20, lo.bottom - 8, white) < 30:
        return "no arrow below a scrolling list"
    return None


def game_problem(shot, mode=0):
    """Why the screen is not a picture in the video mode's rectangle with black borders, or None."""
    if not shot or shot[:2] != (640, 480):
        return "no 640 x 480 screen"
    left, top, right, bottom = ws.MODES[mode]
    for x, y in ((left - 1, 240), (right, 240), (320, top - 1), (320, bottom)):
        if 0 <= x < 640 and 0 <= y < 480 and max(pixel(shot, x, y)) > 8:
            return "not black outside the picture at (%d, %d)" % (x, y)
    if not any(max(pixel(shot, x, y)) > 8 for x in range(left, right, 37) for y in range(top, bottom, 29)):
        return "no picture"
    return None


def unstretch(rgb, mode, width=256, height=224):
    """The console picture back from a 640 x 480 back buffer of a video mode."""
    left, top, right, bottom = ws.MODES[mode]
    dw, dh = right - left, bottom - top
    xs, ys = {}, {}
    for x in range(dw):
        xs.setdefault(((2 * x + 1) * width) // (2 * dw), left + x)
    for y in range(dh):
        ys.setdefault(((2 * y + 1) * height) // (2 * dh), top + y)
    out = bytearray()
    for sy in range(height):
        for sx in range(width):
            i = (ys[sy] * 640 + xs[sx]) * 3
            out += rgb[i:i + 3]
    return bytes(out)


def read_bmp(path):
    with open(path, "rb") as f:
        d = f.read()
    w, h = int.from_bytes(d[18:22], "little"), int.from_bytes(d[22:26], "little")
    off = int.from_bytes(d[10:14], "little")
    return w, h, d[off:]


# ---- the program ----

class Program:
    running = []  # ended by the check's end, whatever happened

    def __init__(self, c, binary, args, tmp, env=None, label=""):
        self.c, self.label = c, label
        Program.running.append(self)
        # A second start when the first shows no window: on a loaded machine the
        # X server can refuse a client now and then; the note keeps it visible.
        for attempt in range(2):
            self.proc = subprocess.Popen([binary] + args, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True, env=env)
            self.started = time.time()
            self.wid = self.find_window()
            if self.wid is not None or attempt == 1:
                break
            self.ok_note()
            self.kill()
        self.last = None
        if self.wid is not None:
            self.focus()

    def focus(self):
        """Focuses the window; SDL may replace its first window while it picks a
        renderer, so a window gone at once is looked up again."""
        for attempt in range(3):
            try:
                ws.focus(self.wid)
                return
            except RuntimeError:
                if attempt == 2:
                    raise
                time.sleep(0.3)
                self.wid = self.find_window() or self.wid

    def find_window(self, timeout=20):
        return ws.find_window(self.proc, timeout)

    def kill(self):
        self.proc.kill()
        self.proc.communicate()

    def ok_note(self):
        """Says why no window appeared: the program ended (with what) or stayed without one."""
        if self.proc.poll() is None:
            print("note: %s: no window after 20 s, still running" % self.label, flush=True)
        else:
            out, err = self.proc.communicate()
            print("note: %s: ended with status %d before its window: %s" %
                  (self.label, self.proc.returncode, (out + err).strip()[-400:]), flush=True)

    def ok(self):
        if self.wid is None:
            self.ok_note()
        return self.c.check(self.wid is not None, "%s: the window appears" % self.label)

    def shot(self):
        self.last = ws.xwd_window(self.wid)
        return self.last

    def wait(self, problem, timeout=8):
        """The first screen for which problem() finds nothing, or None (the last problem in self.why)."""
        end = time.time() + timeout
        self.why = "the program ended"
        while time.time() < end and self.proc.poll() is None:
            shot = self.shot()
            self.why = problem(shot)
            if self.why is None:
                return shot
            time.sleep(0.05)
        return None

    def expect(self, problem, what, timeout=8):
        shot = self.wait(problem, timeout)
        if shot is None and self.last:
            ws.write_png(os.path.join(self.c.tmp, "%s.png" % what.replace(" ", "_")[:60]), *self.last)
        return self.c.check(shot is not None, "%s: %s%s" % (self.label, what, "" if shot else " (%s)" % self.why))

    def keys(self, *names):
        # Apart by more than one menu pass, so each counts once.
        time.sleep(0.15)  # past the gate of a menu that just opened
        for k in names:
            ws.xdotool("key", k)
            time.sleep(0.08)

    def menu_button(self):
        # Held across a frame's joypad read.
        ws.xdotool("keydown", "Escape")
        time.sleep(0.15)
        ws.xdotool("keyup", "Escape")

    def close(self, what):
        start = time.time()
        ws.close_window(self.wid)
        try:
            rc = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = None
        took = time.time() - start
        out, err = self.proc.communicate()
        self.c.check(rc == 0 and took < 1.0, "%s: closing the window %s exits 0 within a second (status %s, "
                     "%.2f s%s)" % (self.label, what, rc, took, "" if rc == 0 else ", " + err.strip()))
        return out

    def end(self):
        """Waits for a run that ends by itself; its output."""
        try:
            out, err = self.proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        self.c.check(self.proc.returncode == 0, "%s: the run ends with status 0%s" %
                     (self.label, "" if self.proc.returncode == 0 else " (%s)" % err.strip()))
        return out


def message_problem(shot):
    """Why the screen is not a waiting message (a text of one to three lines between two blank ones), or None."""
    why = None
    for lines in (1, 2, 3):
        why = menu_problem(shot, Layout(lines + 2, 0, None), cancel=False, title_ink="white", title_row=1)
        if why is None:
            return None
    return why


GAME_MENU = dict(titles=1, entries=8)
MODE_NAMES = ["TV Mode (Small Borders)", "TV Mode (Large Borders)", "VGA Mode"]


def game_menu(selection=0):
    return lambda s: menu_problem(s, Layout(**GAME_MENU), selection)


def choose(p, index):
    """In the game menu: down to the entry, accept."""
    p.keys(*(["Down"] * index + ["z"]))


# ---- the checks ----

def first_run(c, binary, tmp):
    """No argument: the splash for about a second, the browser on SNES/ beside the program, Accept plays
    the demo, Escape pauses it; closing from the game menu."""
    splash = read_bmp(os.path.join(os.path.dirname(binary), "splash.bmp"))

    def splash_problem(shot):
        if not shot or shot[:2] != (640, 480):
            return "no screen"
        w, h, bits = splash
        for x, y in ((20, 20), (320, 240), (600, 400), (100, 300)):
            i = ((h - 1 - y) * w + x) * 3
            want = tuple(((v >> 3) << 3) | (v >> 5) for v in (bits[i + 2], bits[i + 1], bits[i]))
            if not near(pixel(shot, x, y), want, 3):
                return "(%d, %d) is %s, not the splash's %s" % (x, y, pixel(shot, x, y), want)
        return None

    p = Program(c, binary, ["--no-save"], tmp, label="first run")
    if not p.ok():
        return
    browser = lambda s: menu_problem(s, Layout(1, 1), 0, cancel=False)  # noqa: E731
    seen = p.wait(splash_problem, 5)
    shown = time.time()
    c.check(seen is not None, "first run: the splash shows (%s)" % (p.why or "ok"))
    if p.expect(browser, "the browser lists the demo cartridge, without cancel"):
        waited = time.time() - shown
        c.check(0.7 <= waited <= 3.0, "first run: the splash stays about a second (%.2f s)" % waited)
    p.keys("z")
    p.expect(game_problem, "Accept plays the demo")
    p.menu_button()
    if p.expect(game_menu(), "Escape opens Game Paused with its eight entries"):
        p.close("from the game menu")
    else:
        p.kill()


def entries(c, binary, tmp, roms):
    """Return to Game, Controller Config, Credits, Reset SNES and Game Menu on the demo, in one run."""
    p = Program(c, binary, ["--no-save", "--rom-dir", roms, "--capture", os.path.join(tmp, "entries.ppm")], tmp,
                label="game menu")
    if not p.ok():
        return
    browser = lambda s: menu_problem(s, Layout(1, 2), 0, cancel=False)  # noqa: E731
    p.expect(browser, "the browser on --rom-dir lists its two entries")
    p.keys("Down", "z")  # Lumivane_Demo, after "Broken"
    p.expect(game_problem, "the demo plays")
    for index, name in ((0, "Return to Game"), (3, "Controller Config"), (7, "Credits")):
        p.menu_button()
        p.expect(game_menu(), "Game Paused opens")
        p.keys(*["Down"] * index)
        p.expect(game_menu(index), "%s highlighted" % name)
        p.keys("z")
        p.expect(game_problem, "%s returns to the game" % name)
    # Game Menu: the browser again, now with cancel; cancel returns to the game.
    p.menu_button()
    choose(p, 1)
    p.expect(lambda s: menu_problem(s, Layout(1, 2), 0, cancel=True), "Game Menu opens the browser with cancel")
    p.keys("x")
    p.expect(game_problem, "cancel in the browser returns to the game")
    # Reset SNES: the demo starts again and counts it in its battery RAM.
    p.menu_button()
    choose(p, 2)
    p.expect(game_problem, "Reset SNES returns to the game")
    time.sleep(1.2)  # the title at full brightness
    p.close("while the game runs")
    cap = os.path.join(tmp, "entries.ppm")
    if os.path.exists(cap):
        w, h, rgb = ws.read_ppm(cap)
        path = os.path.join(tmp, "title.ppm")
        with open(path, "wb") as f:
            f.write(b"P6\n256 224\n255\n" + unstretch(rgb, 0))
        shown = Picture(path).text(25)[0].strip()
        c.check(shown == "BOOT COUNT 00002", "Reset SNES starts the demo again: its title counts a second start "
                "(%r)" % shown)


def frame_skip(c, binary, tmp, demo):
    """Skip 30 of 60: about half the pictures are shown, the game keeps its 60 frames a second."""
    p = Program(c, binary, ["--no-save", "--report", "--frames", "900", demo], tmp, label="frame skip")
    if not p.ok():
        return
    p.expect(game_problem, "the demo plays")
    p.menu_button()
    choose(p, 4)
    skip = lambda s: menu_problem(s, Layout(1, 24), 0)  # noqa: E731
    p.expect(skip, "Frameskip opens Frame Skip (11 rows, scrolling)")
    p.keys(*["Down"] * 12)
    p.expect(lambda s: menu_problem(s, Layout(1, 24), 8, title_row=None),
             "Skip 30 Frames of 60 highlighted, the list scrolled")
    p.keys("z")
    p.expect(game_menu(), "choosing it shows Game Paused again")
    p.keys("z")
    p.expect(game_problem, "Return to Game")
    r = dict(line.split("=", 1) for line in p.end().splitlines() if "=" in line)
    frames, shown = int(r.get("frames", 0)), int(r.get("presented", 0))
    playing = float(r.get("seconds", 0)) - float(r.get("menu_seconds", 0))
    rate = (frames - 1) / playing if playing > 0 else 0
    c.check(frames == 900 and 0.35 * frames <= shown <= 0.75 * frames,
            "frame skip: %d of %d frames shown (about half after the choice)" % (shown, frames))
    c.check(abs(rate - 60.0988) < 3, "frame skip: the game still runs at %.1f frames a second" % rate)


def transparency(c, binary, tmp, rom):
    """Transparency Off draws the picture without colour math; On brings it back."""
    w, h, rgb = ws.headless_picture(binary, rom, 120, tmp)
    want = ws.stretched(w, h, rgb, 0)
    p = Program(c, binary, ["--no-save", rom], tmp, label="transparency")
    if not p.ok():
        return
    same = lambda s: None if s and ws.close_enough(s[2], want, 2) else "not the picture with colour math"  # noqa
    p.expect(same, "%s shows its picture with colour math" % os.path.basename(rom), 10)
    for index in (0, 1):  # Off, then On
        p.menu_button()
        choose(p, 5)
        p.expect(lambda s: menu_problem(s, Layout(1, 2, None), 0), "Transparency opens on Off%s" %
                 ("" if index == 0 else ", the last choice"))
        if index == 1:
            p.keys("Down")
        p.keys("z")
        p.expect(game_menu(), "choosing %s shows Game Paused again" % ("Off", "On")[index])
        p.keys("z")
        if index == 0:
            def plain(s):
                if game_problem(s):
                    return game_problem(s)
                differ = sum(1 for i in range(0, len(want), 3 * 7) if abs(s[2][i] - want[i]) > 8)
                return None if differ > len(want) // (3 * 7) // 10 else "the picture hardly changed (%d)" % differ
            p.expect(plain, "Off: the picture changes (no colour math)")
        else:
            p.expect(same, "On: the picture with colour math again")
    p.close("while the game runs")


def video_modes(c, binary, tmp, rom):
    """Each video mode moves the picture to its rectangle."""
    w, h, rgb = ws.headless_picture(binary, rom, 60, tmp)
    p = Program(c, binary, ["--no-save", rom], tmp, label="video mode")
    if not p.ok():
        return
    p.expect(game_problem, "the game plays")
    current = 0
    for mode in (1, 2, 0):
        p.menu_button()
        choose(p, 6)
        p.expect(lambda s: menu_problem(s, Layout(1, 3, None), current), "Video Mode opens on the last choice")
        p.keys(*(["Down"] * (mode - current) if mode > current else ["Up"] * (current - mode)))
        p.keys("z")
        p.expect(game_menu(), "choosing mode %d shows Game Paused again" % mode)
        p.keys("z")
        want = ws.stretched(w, h, rgb, mode)
        p.expect(lambda s: None if s and ws.close_enough(s[2], want, 2) else "not in the rectangle of mode %d" % mode,
                 "%s: the picture in its rectangle %s" % (MODE_NAMES[mode], ws.MODES[mode]))
        current = mode
    p.close("while the game runs")


def close_inside(c, binary, tmp, demo, roms):
    """Closing the window from inside every menu: status 0 within a second; the screen at the end is that
    menu (the game does not show again)."""
    def run(label, args, steps, problem, env=None):
        cap = os.path.join(tmp, "close.ppm")
        if os.path.exists(cap):
            os.remove(cap)
        p = Program(c, binary, ["--no-save", "--capture", cap] + args, tmp, env=env, label="close " + label)
        if not p.ok():
            return
        steps(p)
        if not p.expect(problem, "the menu shows"):
            p.kill()
            return
        p.close("from " + label)
        if os.path.exists(cap):
            cw, ch, crgb = ws.read_ppm(cap)
            c.check(problem((cw, ch, crgb)) is None, "close %s: the last screen is the menu" % label)

    def game(p):
        p.wait(game_problem)
        p.menu_button()

    def game_then(index):
        def steps(p):
            game(p)
            p.wait(game_menu())
            choose(p, index)
        return steps

    def nothing(p):
        pass

    def broken(p):  # "Broken" is first
        p.wait(lambda s: menu_problem(s, Layout(1, 2), 0, False))
        p.keys("z")
    message = message_problem
    run("the start-up browser", ["--rom-dir", roms], nothing, lambda s: menu_problem(s, Layout(1, 2), 0, False))
    run("the cannot-load message", ["--rom-dir", roms], broken, message)
    run("the game menu", [demo], game, game_menu())
    run("the game menu's browser", ["--rom-dir", roms, demo], game_then(1),
        lambda s: menu_problem(s, Layout(1, 2), 0))
    run("the frame-skip menu", [demo], game_then(4), lambda s: menu_problem(s, Layout(1, 24), 0))
    run("the transparency menu", [demo], game_then(5), lambda s: menu_problem(s, Layout(1, 2, None), 0))
    run("the video-mode menu", [demo], game_then(6), lambda s: menu_problem(s, Layout(1, 3, None), 0))
    env = dict(os.environ, SDL_AUDIODRIVER="no-such-driver")
    run("the sound failure", [demo], nothing, message, env=env)


def sound_failure(c, binary, tmp, demo):
    """Without a sound device: "InitDirectSound Failed" and the reason, each acknowledged, then the game."""
    env = dict(os.environ, SDL_AUDIODRIVER="no-such-driver")
    p = Program(c, binary, ["--no-save", demo], tmp, env=env, label="no sound")
    if not p.ok():
        return
    message = message_problem
    p.expect(message, "InitDirectSound Failed waits")
    p.keys("z")
    time.sleep(0.2)
    p.expect(message, "the reason waits")
    p.keys("z")
    p.expect(game_problem, "then the game runs, silent")
    p.close("while the game runs")
    trace = open(os.path.join(tmp, "kvrmessage.trace.txt")).read()
    c.check("Sound: DirectSoundCreate() " in trace, "no sound: the failed step is in the trace log")


def main():
    args = ws.start("shared", "testroms")
    binary = args.bin
    demo = os.path.join(os.path.dirname(binary), "SNES", "Lumivane_Demo.sfc")
    backdrop = os.path.abspath(os.path.join(args.testroms, "backdrop.sfc"))
    blend = os.path.join(os.path.abspath(args.shared), "roms/krom/PPU/Blend/HiColor/HiColor575Myst/"
                         "HiColor575Myst.sfc")
    c = ws.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        c.tmp = tmp
        if not c.check(os.path.isfile(demo), "the demo cartridge is beside the program (%s)" % demo):
            c.finish()
        roms = os.path.join(tmp, "roms")
        os.mkdir(roms)
        shutil.copy(demo, roms)
        open(os.path.join(roms, "Broken.sfc"), "wb").close()  # empty: cannot be loaded
        checks = [lambda: first_run(c, binary, tmp), lambda: entries(c, binary, tmp, roms),
                  lambda: frame_skip(c, binary, tmp, demo), lambda: video_modes(c, binary, tmp, backdrop),
                  lambda: sound_failure(c, binary, tmp, demo), lambda: close_inside(c, binary, tmp, demo, roms)]
        if os.path.exists(blend):
            checks.insert(3, lambda: transparency(c, binary, tmp, blend))
        else:
            print("skip: the transparency check needs the shared ROM corpus (%s)" % blend)
        for check in checks:
            try:
                check()
            finally:
                for p in Program.running:
                    if p.proc.poll() is None:
                        p.kill()
                Program.running.clear()
        c.finish()


if __name__ == "__main__":
    main()
