"""Helpers of the window checks: a private X server (Xvfb), the program's
window found and driven with xdotool, pictures read from PPM files and from
the screen (xwd), the expected stretch of a picture into a video mode."""
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

SKIP = 77
SCREEN = "1024x768x24"
MODES = [(16, 12, 624, 468), (32, 24, 608, 456), (0, 0, 640, 480)]


def need_display_tools():
    """Skips the whole check (exit 77) when Xvfb or xdotool is missing."""
    missing = [t for t in ("xvfb-run", "Xvfb", "xdotool", "xwd") if not shutil.which(t)]
    if missing:
        print("skip: %s not installed (scripts/setup installs them)" % " ".join(missing))
        sys.exit(SKIP)


def start(*folders):
    """The check's arguments (--bin and the named folders), inside its own X
    server; the program's path made absolute."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    for f in folders:
        ap.add_argument("--" + f, required=True)
    args = ap.parse_args()
    run_inside_xvfb()
    args.bin = os.path.abspath(args.bin)
    return args


def run_inside_xvfb():
    """Runs this script again under its own X server unless it already is;
    returns only inside it."""
    if os.environ.get("LUMIVANE_XVFB") == "1":
        open(os.environ["LUMIVANE_XVFB_MARKER"], "w").close()
        return
    need_display_tools()
    import random
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        marker = os.path.join(tmp, "started")
        env = dict(os.environ, LUMIVANE_XVFB="1", LUMIVANE_XVFB_MARKER=marker)
        # A private configuration folder: no user key map or controller file.
        env["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
        env.pop("WAYLAND_DISPLAY", None)
        # SDL's silent sound output: the checks do not depend on a sound card
        # (without one the start-up waits for its failure to be acknowledged).
        env["SDL_AUDIODRIVER"] = "dummy"
        # Checks run side by side: each looks for a free display from its own
        # random start, and tries again when its server lost a race for one.
        rc = 1
        for _ in range(3):
            cmd = ["xvfb-run", "-a", "-n", str(random.randrange(100, 30000)), "-s",
                   "-screen 0 %s -nolisten tcp" % SCREEN, sys.executable] + sys.argv
            rc = subprocess.call(cmd, env=env)
            if os.path.exists(marker):
                break
            print("note: the X server did not start (status %d); trying another display" % rc, flush=True)
        sys.exit(rc)


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, cond, what):
        print("%-4s %s" % ("ok" if cond else "FAIL", what), flush=True)
        if not cond:
            self.failures.append(what)
        return cond

    def finish(self):
        if self.failures:
            print("%d failed: %s" % (len(self.failures), "; ".join(self.failures)))
            sys.exit(1)
        print("all passed")
        sys.exit(0)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    assert parts[0] == b"P6" and parts[2] == b"255", path
    w, h = map(int, parts[1].split())
    return w, h, parts[3][:w * h * 3]


def write_png(path, w, h, rgb):
    """For looking at a failure: the picture as PNG."""
    raw = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(t, b):
        return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def stretched(w, h, rgb, mode):
    """The 640 x 480 back buffer the window should show for a picture: each
    pixel of the mode's rectangle takes the source pixel under its centre,
    everything else black."""
    left, top, right, bottom = MODES[mode]
    dw, dh = right - left, bottom - top
    cols = [((2 * x + 1) * w) // (2 * dw) for x in range(dw)]
    out = bytearray(640 * 480 * 3)
    for y in range(dh):
        sy = ((2 * y + 1) * h) // (2 * dh)
        src = rgb[sy * w * 3:(sy + 1) * w * 3]
        line = bytearray(dw * 3)
        for x, sx in enumerate(cols):
            line[3 * x:3 * x + 3] = src[3 * sx:3 * sx + 3]
        start = ((top + y) * 640 + left) * 3
        out[start:start + dw * 3] = line
    return bytes(out)


def close_enough(a, b, tolerance):
    """Same size, every channel within tolerance (the display's own 5-to-8-bit widening may round)."""
    return len(a) == len(b) and all(abs(x - y) <= tolerance for x, y in zip(a, b))


def first_difference(a, b, w):
    for i in range(0, min(len(a), len(b)), 3):
        if a[i:i + 3] != b[i:i + 3]:
            return "first difference at (%d, %d): %s != %s" % ((i // 3) % w, (i // 3) // w, a[i:i + 3].hex(),
                                                                b[i:i + 3].hex())
    return "sizes %d and %d" % (len(a), len(b))


def xwd_window(wid):
    """The window's pixels as (w, h, rgb) through xwd, or None."""
    proc = subprocess.run(["xwd", "-id", str(wid), "-silent"], capture_output=True, timeout=20)
    if proc.returncode != 0:
        return None
    d = proc.stdout
    f = struct.unpack(">25I", d[:100])
    header_size, fmt, depth, w, h = f[0], f[2], f[3], f[4], f[5]
    byte_order, bpp, bpl, ncolors = f[7], f[11], f[12], f[19]
    rmask, gmask, bmask = f[14], f[15], f[16]
    if fmt != 2 or bpp != 32:
        return None
    pixels = d[header_size + ncolors * 12:]
    out = bytearray(w * h * 3)
    order = "<" if byte_order == 0 else ">"

    def shift(m):
        return (m & -m).bit_length() - 1
    rs, gs, bs = shift(rmask), shift(gmask), shift(bmask)
    for y in range(h):
        row = struct.unpack_from(order + "%dI" % w, pixels, y * bpl)
        for x, p in enumerate(row):
            o = (y * w + x) * 3
            out[o] = (p & rmask) >> rs
            out[o + 1] = (p & gmask) >> gs
            out[o + 2] = (p & bmask) >> bs
    return w, h, bytes(out)


def find_window(proc, timeout=20):
    """The X id of this program's window once it is mapped (not one of a
    program still going away), or None."""
    end = time.time() + timeout
    while time.time() < end and proc.poll() is None:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--name",
                            "^Lumivane$"], capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return int(ids[0])
        time.sleep(0.05)
    return None


def xdotool(*args):
    """Runs xdotool, again after a moment when it fails (the server can be
    busy with a client that just went away); raises after three tries."""
    for attempt in range(3):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=20)
        if r.returncode == 0:
            return
        print("note: xdotool %s: status %d %s" % (" ".join(map(str, args)), r.returncode, r.stderr.strip()),
              flush=True)
        time.sleep(0.2)
    raise RuntimeError("xdotool %s keeps failing" % " ".join(map(str, args)))


def focus(wid):
    xdotool("windowfocus", "--sync", wid)


def close_window(wid):
    """Asks the window to close as a window manager's close button does
    (WM_DELETE_WINDOW), through Xlib."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(None)
    protocols = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    delete = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
    ev = ClientMessage()
    ev.type = 33  # ClientMessage
    ev.window = wid
    ev.message_type = protocols
    ev.format = 32
    ev.data[0] = delete
    ev.data[1] = 0  # CurrentTime
    x.XSendEvent(d, wid, 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)


def headless_picture(binary, rom, frames, tmp, script=None):
    """The picture of frame `frames` run headless, as (w, h, rgb)."""
    shot = os.path.join(tmp, "headless.ppm")
    cmd = [binary, "--headless", "--frames", str(frames), "--screenshot", shot]
    if script:
        path = os.path.join(tmp, "script.txt")
        with open(path, "w") as f:
            f.write(script)
        cmd += ["--input", path]
    subprocess.run(cmd + [rom], cwd=tmp, check=True, capture_output=True, timeout=300)
    return read_ppm(shot)
