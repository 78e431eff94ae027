#!/usr/bin/env python3
"""The real window under Xvfb runs at the cartridge's rate, whatever the
display does: a 10-second run shows 601 +- 6 frames for an NTSC cartridge
(60.0988 Hz) and 500 +- 5 for a PAL one (50.007 Hz); with Tab held it runs
at least ten times faster. Headless runs stay unpaced."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_support as ws  # noqa: E402


def report(text):
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def run_window(binary, rom, frames, tmp, hold=None):
    proc = subprocess.Popen([binary, "--no-save", "--report", "--frames", str(frames), rom], cwd=tmp,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if hold:
        wid = ws.find_window(proc)
        if wid is not None:
            ws.focus(wid)
            ws.xdotool("keydown", hold)
    try:
        out, err = proc.communicate(timeout=120)
    finally:
        if hold:
            ws.xdotool("keyup", hold)
    r = report(out)
    if proc.returncode != 0 or "seconds" not in r:
        return None, err.strip()
    # Frames per second of the schedule: the first frame starts it.
    return (int(r["frames"]) - 1) / float(r["seconds"]), ""


def main():
    args = ws.start("testroms")
    binary = args.bin
    ntsc = os.path.abspath(os.path.join(args.testroms, "backdrop.sfc"))
    pal = os.path.abspath(os.path.join(args.testroms, "pal.sfc"))
    c = ws.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        for label, rom, expected, tolerance in (("NTSC", ntsc, 601, 6), ("PAL", pal, 500, 5)):
            rate, err = run_window(binary, rom, expected + 1, tmp)
            if c.check(rate is not None, "%s: the paced run ends normally%s" % (label, err and " (%s)" % err)):
                shown = rate * 10
                c.check(abs(shown - expected) <= tolerance,
                        "%s: %.1f frames in 10 s (%d +- %d)" % (label, shown, expected, tolerance))

        # Fast-forward needs a build that can run that fast at all.
        proc = subprocess.run([binary, "--headless", "--report", "--frames", "3000", ntsc], cwd=tmp,
                              capture_output=True, text=True, timeout=300)
        unpaced = float(report(proc.stdout).get("fps", 0))
        if unpaced < 12 * 60.0988:
            print("skip: this build runs %.0f frames a second unpaced, too slow to show fast-forward" % unpaced)
        else:
            rate, err = run_window(binary, ntsc, 3000, tmp, hold="Tab")
            if c.check(rate is not None, "fast-forward: the run ends normally%s" % (err and " (%s)" % err)):
                c.check(rate >= 10 * 60.0988, "with Tab held: %.0f frames a second (at least 10 x 60.0988; "
                        "%.0f headless)" % (rate, unpaced))
    c.finish()


if __name__ == "__main__":
    main()
