#!/usr/bin/env python3
"""Files and bad input, one table of cases: inputs that are not regular
files, outputs that cannot be written (full disk, size limit, the ROM
itself, a planted link, a missing folder), a full standard output, an
unreadable ROM, a stop signal while frames are dumped, an oversized file.
Each case checks the exit status, the time it takes, the message and what
is left on disk."""
import argparse
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

PPM_SIZES = {len(b"P6\n256 %d\n255\n" % h) + 256 * h * 3 for h in (224, 239)}


def tiny_rom():
    """32 KiB LoROM that turns the screen on and loops."""
    rom = bytearray(0x8000)
    code = bytes([0x78, 0x18, 0xFB, 0xA9, 0x0F, 0x8D, 0x00, 0x21, 0x80, 0xFE])
    rom[0:len(code)] = code
    rom[0x7FC0:0x7FC0 + 21] = b"LUMIVANE FILES TEST  "
    rom[0x7FD5] = 0x20
    rom[0x7FFC:0x7FFE] = bytes([0x00, 0x80])
    return bytes(rom)


class Run:
    def __init__(self, code, out, err, seconds, peak_kb):
        self.code, self.out, self.err, self.seconds, self.peak_kb = code, out, err, seconds, peak_kb


def run(binary, args, cwd, stdout=subprocess.PIPE, preexec=None, timeout=60):
    start = time.monotonic()
    p = subprocess.Popen([binary] + args, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                         preexec_fn=preexec)
    out, err = p.communicate(timeout=timeout)
    return Run(p.returncode, out or b"", err.decode(errors="replace"), time.monotonic() - start, 0)


def run_measured(binary, args, cwd, timeout=30):
    """Runs and reports the child's peak resident size, through wait4."""
    start = time.monotonic()
    p = subprocess.Popen([binary] + args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = start + timeout
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            p.kill()
            pid, status, usage = os.wait4(p.pid, 0)
            break
        time.sleep(0.01)
    err = p.stderr.read().decode(errors="replace")
    p.returncode = os.waitstatus_to_exitcode(status)
    return Run(p.returncode, b"", err, time.monotonic() - start, usage.ru_maxrss)


def mount_tmpfs(path, size):
    if os.geteuid() != 0:
        return False
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", path],
                          capture_output=True).returncode == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    a = ap.parse_args()
    binary = os.path.abspath(a.bin)
    results = []

    def check(name, ok, detail=""):
        results.append((name, ok))
        print("%-4s %-44s %s" % ("ok" if ok else "FAIL", name, "" if ok else detail))

    with tempfile.TemporaryDirectory(prefix="lumivane-files-") as tmp:
        os.chmod(tmp, 0o755)
        rom = os.path.join(tmp, "game.sfc")
        open(rom, "wb").write(tiny_rom())
        fifo = os.path.join(tmp, "pipe")
        os.mkfifo(fifo)
        folder = os.path.join(tmp, "folder")
        os.mkdir(folder)

        # Inputs that are not regular files: refused at once, memory bounded.
        for name, path, reason in [("--input /dev/zero", "/dev/zero", "not a regular file"),
                                   ("--input on a FIFO", fifo, "not a regular file"),
                                   ("--input on a directory", folder, "is a directory")]:
            r = run_measured(binary, ["--headless", "--input", path, rom], tmp)
            check(name, r.code == 2 and r.seconds < 1 and reason in r.err and r.peak_kb < 200_000,
                  "exit %d in %.2f s, %d KiB, %r" % (r.code, r.seconds, r.peak_kb, r.err))

        # A script error names the line and the token.
        script = os.path.join(tmp, "bad.txt")
        open(script, "w").write("10 A\n20 Strat\n")
        r = run(binary, ["--headless", "--input", script, rom], tmp)
        check("script error names line and token", r.code == 2 and "line 2" in r.err and "'Strat'" in r.err, r.err)

        # A screenshot that cannot be written keeps the old picture and says why.
        def keeps_old(name, where, preexec, reason):
            shot = os.path.join(where, "shot.png")
            open(shot, "wb").write(b"old picture")
            r = run(binary, ["--headless", "--frames", "2", "--screenshot", shot, rom], tmp, preexec=preexec)
            left = sorted(os.listdir(where))
            ok = (r.code == 1 and open(shot, "rb").read() == b"old picture" and left == ["shot.png"]
                  and reason in r.err)
            check(name, ok, "exit %d, left %s, %r" % (r.code, left, r.err))

        full = os.path.join(tmp, "full")
        os.mkdir(full)
        if mount_tmpfs(full, "64k"):
            try:
                with open(os.path.join(full, "filler"), "wb") as f:
                    try:
                        f.write(b"\0" * (1 << 20))
                    except OSError:
                        pass
                os.remove(os.path.join(full, "filler"))
                # Leave a little room: the old picture fits, the new one does not.
                with open(os.path.join(full, "filler"), "wb") as f:
                    try:
                        f.write(b"\0" * (60 * 1024))
                    except OSError:
                        pass
                shot = os.path.join(full, "shot.png")
                open(shot, "wb").write(b"old picture")
                r = run(binary, ["--headless", "--frames", "2", "--screenshot", shot, rom], tmp)
                left = sorted(os.listdir(full))
                check("screenshot onto a full disk", r.code == 1 and open(shot, "rb").read() == b"old picture"
                      and left == ["filler", "shot.png"] and "No space left on device" in r.err,
                      "exit %d, left %s, %r" % (r.code, left, r.err))
            finally:
                subprocess.run(["umount", full], capture_output=True)
        else:
            print("skip screenshot onto a full disk (mounting a tmpfs needs root)")

        limited = os.path.join(tmp, "limited")
        os.mkdir(limited)
        keeps_old("screenshot under a file-size limit", limited,
                  lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000)), "File too large")

        # Outputs that must never be written.
        before = open(rom, "rb").read()
        r = run(binary, ["--headless", "--frames", "2", "--screenshot", rom, rom], tmp)
        check("--screenshot onto the ROM is refused", r.code == 1 and open(rom, "rb").read() == before
              and "cartridge image" in r.err, r.err)

        linkdir = os.path.join(tmp, "linked")
        os.mkdir(linkdir)
        target = os.path.join(tmp, "precious.txt")
        open(target, "w").write("keep me")
        os.symlink(target, os.path.join(linkdir, "kvrmessage.trace.txt"))
        r = run(binary, ["--headless", "--frames", "2", rom], linkdir)
        check("a planted trace-log link is not followed", r.code == 0 and open(target).read() == "keep me"
              and "trace log" in r.err, r.err)

        with open("/dev/full", "w") as full_out:
            r = run(binary, ["--headless", "--frames", "2", "--report", rom], tmp, stdout=full_out)
        check("--report to a full device fails", r.code == 1 and "report" in r.err, "exit %d %r" % (r.code, r.err))

        # The operating system's reason for an unreadable ROM.
        locked = os.path.join(tmp, "locked.sfc")
        open(locked, "wb").write(tiny_rom())
        os.chmod(locked, 0)
        drop = (lambda: (os.setgid(65534), os.setuid(65534))) if os.geteuid() == 0 else None
        r = run(binary, ["--headless", "--frames", "2", locked], "/", preexec=drop)
        check("an unreadable ROM says Permission denied", r.code == 1 and "Permission denied" in r.err, r.err)

        # A run that cannot write its result fails before its work.
        r = run(binary, ["--headless", "--frames", "100000", "--screenshot",
                         os.path.join(tmp, "missing", "shot.png"), rom], tmp)
        check("a missing output folder fails at once", r.code == 1 and r.seconds < 1 and "missing" in r.err,
              "exit %d in %.2f s %r" % (r.code, r.seconds, r.err))

        # A stop signal while frames are dumped: every file left is a whole picture.
        dumps = os.path.join(tmp, "made", "dumps")
        p = subprocess.Popen([binary, "--headless", "--frames", "1000000", "--dump-frames", dumps, rom], cwd=tmp,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (os.path.isdir(dumps) and len(os.listdir(dumps)) > 20):
            time.sleep(0.005)
        p.send_signal(signal.SIGTERM)
        err = p.communicate(timeout=10)[1].decode(errors="replace")
        names = os.listdir(dumps) if os.path.isdir(dumps) else []
        whole = all(n.endswith(".ppm") and len(n) == 10 and os.path.getsize(os.path.join(dumps, n)) in PPM_SIZES
                    for n in names)
        check("SIGTERM while dumping leaves whole pictures", p.returncode == 128 + signal.SIGTERM and names and whole,
              "exit %d, %d files, whole %s, %r" % (p.returncode, len(names), whole, err))

        # An oversized file is read as far as the loader goes, with a warning.
        big = os.path.join(tmp, "big.sfc")
        with open(big, "wb") as f:
            f.write(tiny_rom() * (64 * 1024 * 1024 // 0x8000))
        r = run(binary, ["--headless", "--frames", "2", big], tmp)
        check("a 64 MiB file is cut with a warning", r.code in (0, 1) and "only its first" in r.err, r.err)

    failed = [n for n, ok in results if not ok]
    print("hostile_files: %d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
