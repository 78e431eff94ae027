#!/usr/bin/env python3
"""Battery saves of the real window under Xvfb, with the project's battery
cartridge (at reset it writes generation G + 1 of a pattern over the G it
finds): NAME.srm beside the ROM holds the pattern after the auto-save
countdown; a save is loaded at start and written on quit and on SIGTERM,
SIGINT and SIGHUP; --no-save writes nothing; a save of the wrong size is
loaded as far as it fits and reported; after kill -9 at random moments the
file is always a whole old or a whole new save; a full disk keeps the old
save and prints a warning; losing the display still saves."""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_support as ws  # noqa: E402

SIZE = 2048


def pattern(g):
    g &= 0xFF
    return b"LVSV" + bytes([g]) + bytes((i + g) & 0xFF for i in range(5, SIZE))


def generation(data):
    """The generation a whole save holds, or None for anything else."""
    if len(data) == SIZE and data[:4] == b"LVSV" and data == pattern(data[4]):
        return data[4]
    return None


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Game:
    """A copy of the cartridge in its own folder, so NAME.srm lands there."""

    def __init__(self, rom, tmp, name):
        self.dir = os.path.join(tmp, name)
        os.makedirs(self.dir)
        self.rom = os.path.join(self.dir, "game.sfc")
        shutil.copy(rom, self.rom)
        self.srm = os.path.join(self.dir, "game.srm")

    def start(self, binary, *options):
        return subprocess.Popen([binary] + list(options) + [self.rom], cwd=self.dir, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)


def wait_for_game(g, proc, timeout=60):
    """Waits until the cartridge is loaded (its information line is in the
    trace log) and has had a moment to run its first frames."""
    log = os.path.join(g.dir, "kvrmessage.trace.txt")
    end = time.time() + timeout
    while time.time() < end and proc.poll() is None:
        if b"LUMIVANE BATTERY" in (read(log) or b""):
            # The cartridge writes its generation in its first frames; leave
            # room for a loaded machine.
            time.sleep(2.0)
            return True
        time.sleep(0.02)
    return False


def fast_forward(proc):
    """Holds Tab in the window once it appears; the window's id or None."""
    wid = ws.find_window(proc)
    if wid is not None:
        ws.focus(wid)
        ws.xdotool("keydown", "Tab")
    return wid


def release():
    ws.xdotool("keyup", "Tab")


def countdown(c, binary, rom, tmp):
    g = Game(rom, tmp, "countdown")
    proc = g.start(binary)
    wid = fast_forward(proc)
    start = time.time()
    data = None
    try:
        while time.time() - start < 60 and proc.poll() is None and data is None:
            data = read(g.srm)
            time.sleep(0.01)
    finally:
        release()
    took = time.time() - start
    running = proc.poll() is None
    c.check(data is not None and running, "the auto-save countdown writes game.srm while the game runs")
    c.check(data is not None and generation(data) == 1, "it holds the pattern the game wrote")
    if wid is not None and running:
        ws.close_window(wid)
    c.check(proc.wait(timeout=20) == 0, "closing the window afterwards exits 0")
    return took


def load_and_quit(c, binary, rom, tmp):
    g = Game(rom, tmp, "load")
    write(g.srm, pattern(5))
    proc = g.start(binary, "--frames", "10")
    rc = proc.wait(timeout=60)
    c.check(rc == 0 and generation(read(g.srm) or b"") == 6,
            "a save is loaded at start and the quit writes the game's next one (5 -> 6)")


def signals(c, binary, rom, tmp):
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        g = Game(rom, tmp, "signal%d" % sig)
        write(g.srm, pattern(9))
        proc = g.start(binary)
        wait_for_game(g, proc)  # the game has written its RAM; the countdown is 30 s away
        proc.send_signal(sig)
        rc = proc.wait(timeout=20)
        c.check(generation(read(g.srm) or b"") == 10 and rc == 128 + sig,
                "%s writes the save and ends the program with status 128 + signal (%s)" % (sig.name, rc))


def no_save(c, binary, rom, tmp):
    g = Game(rom, tmp, "nosave")
    proc = g.start(binary, "--no-save", "--frames", "10")
    c.check(proc.wait(timeout=60) == 0 and read(g.srm) is None, "--no-save writes no save")
    write(g.srm, pattern(2))
    proc = g.start(binary, "--no-save", "--frames", "10")
    c.check(proc.wait(timeout=60) == 0 and read(g.srm) == pattern(2), "--no-save leaves a save as it was")


def wrong_sizes(c, binary, rom, tmp):
    for label, data in (("short", pattern(3)[:1000]), ("long", pattern(3) + bytes(100))):
        g = Game(rom, tmp, "size-" + label)
        write(g.srm, data)
        proc = g.start(binary, "--frames", "10")
        err = proc.communicate(timeout=60)[1]
        said = [l for l in err.splitlines() if "holds %d bytes" % len(data) in l]
        c.check(proc.returncode == 0 and len(said) == 1, "a %s save (%d bytes) is reported in one line (%s)" %
                (label, len(data), said))
        c.check(generation(read(g.srm) or b"") == 4, "it is loaded as far as it fits (the game saw 3, wrote 4)")


def kill_nine(c, binary, rom, tmp, save_after):
    rnd = random.Random(20240)
    seen = {"old": 0, "new": 0}
    torn = []
    for n in range(20):
        g = Game(rom, tmp, "kill%d" % n)
        old = rnd.randrange(0, 250)
        write(g.srm, pattern(old))
        proc = g.start(binary)
        wid = fast_forward(proc)
        # Around the auto-save: sometimes before it, sometimes during, sometimes after.
        time.sleep(rnd.uniform(0.3, 1.7) * save_after)
        proc.kill()
        proc.wait(timeout=20)
        if wid is not None:
            release()
        got = generation(read(g.srm) or b"")
        if got == old:
            seen["old"] += 1
        elif got == old + 1:
            seen["new"] += 1
        else:
            torn.append(n)
    c.check(not torn, "kill -9 at 20 random moments: always the whole old or new save (%d old, %d new%s)" %
            (seen["old"], seen["new"], ", torn in runs %s" % torn if torn else ""))


def lost_display(c, binary, rom, tmp):
    """The X server going away mid-game (Xlib then ends the program) still saves."""
    g = Game(rom, tmp, "display")
    rc = None
    # A second server on a loaded machine sometimes refuses the first
    # client: such a start is tried again rather than counted.
    for attempt in range(3):
        write(g.srm, pattern(20))
        try:
            os.remove(os.path.join(g.dir, "kvrmessage.trace.txt"))  # the last attempt's
        except FileNotFoundError:
            pass
        r, w = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", ws.SCREEN],
                                  pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = os.read(r, 16).decode().strip()
        os.close(r)
        if not number:
            server.kill()
            print("skip: a second X server did not start")
            return
        env = dict(os.environ, DISPLAY=":" + number)
        err_path = os.path.join(g.dir, "err-%d.txt" % attempt)
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([binary, g.rom], cwd=g.dir, env=env, stdout=subprocess.DEVNULL, stderr=err)
        started = wait_for_game(g, proc)
        server.kill()
        server.wait()
        try:
            rc = proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            rc = None
        if started:
            break
        said = (read(err_path) or b"").decode(errors="replace").strip().splitlines()
        print("note: the game did not start on the second server (status %s: %s); trying again" %
              (rc, " / ".join(said[-3:])), flush=True)
        time.sleep(1.0)
    c.check(generation(read(g.srm) or b"") == 21, "losing the display writes the save (status %s)" % rc)


def full_disk(c, binary, rom, tmp):
    if not shutil.which("unshare"):
        print("skip: the full-disk check needs unshare")
        return
    g = Game(rom, tmp, "full")
    disk = os.path.join(g.dir, "disk")
    os.mkdir(disk)
    # A 64 KiB file system of its own: the ROM, the old save, then filler to the last page.
    script = """set -e
mount -t tmpfs -o size=64k tmpfs "$1"
cp "$2" "$1/game.sfc"
cp "$3" "$1/game.srm"
dd if=/dev/zero of="$1/filler" bs=4096 2>/dev/null || true
"$4" --frames 10 "$1/game.sfc" 2>"$5" || echo "status $?" >>"$5"
cp "$1/game.srm" "$6"
"""
    write(g.srm, pattern(7))
    log, after = os.path.join(g.dir, "err.txt"), os.path.join(g.dir, "after.srm")
    proc = subprocess.run(["unshare", "-rm", "sh", "-c", script, "sh", disk, g.rom, g.srm, binary, log, after],
                          cwd=g.dir, capture_output=True, text=True, timeout=120)
    if proc.returncode != 0 or read(after) is None:
        print("skip: no private tmpfs here (%s)" % proc.stderr.strip())
        return
    err = read(log).decode()
    warned = [l for l in err.splitlines() if "cannot write the save" in l]
    c.check(len(warned) == 1 and "No space left" in warned[0], "a full disk gives one warning line (%s)" % warned)
    c.check(generation(read(after)) == 7, "and keeps the old save")
    c.check("status 1" in err, "and the run ends with status 1")


def main():
    args = ws.start("testroms")
    binary = args.bin
    rom = os.path.abspath(os.path.join(args.testroms, "battery.sfc"))
    c = ws.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        save_after = countdown(c, binary, rom, tmp)
        load_and_quit(c, binary, rom, tmp)
        signals(c, binary, rom, tmp)
        no_save(c, binary, rom, tmp)
        wrong_sizes(c, binary, rom, tmp)
        kill_nine(c, binary, rom, tmp, save_after)
        lost_display(c, binary, rom, tmp)
        full_disk(c, binary, rom, tmp)
    c.finish()


if __name__ == "__main__":
    main()
