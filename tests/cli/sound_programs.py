#!/usr/bin/env python3
"""Every music and sample program of the corpus gets its sound program
through the boot handshake: after 600 frames the sound CPU runs outside the
boot program ($FFC0-$FFFF). Programs that wait for a button get it through
--input. Exits 77 (skipped) without the corpus."""
import argparse
import os
import subprocess
import sys
import tempfile

# Programs that upload nothing until a button is pressed.
NEEDS_BUTTON = {"PlayTwoSong": "100-110 A\n"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shared", required=True)
    args = ap.parse_args()
    root = os.path.abspath(os.path.join(args.shared, "roms", "krom", "SPC700"))
    if not os.path.isdir(root):
        print("sound_programs: skipped, no ROM corpus")
        return 77
    roms = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(".sfc"))
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for rom in roms:
            name = os.path.splitext(os.path.basename(rom))[0]
            cmd = [os.path.abspath(args.bin), "--headless", "--frames", "600", "--report"]
            if name in NEEDS_BUTTON:
                script = os.path.join(tmp, name + ".input")
                with open(script, "w") as f:
                    f.write(NEEDS_BUTTON[name])
                cmd += ["--input", script]
            proc = subprocess.run(cmd + [rom], cwd=tmp, capture_output=True, text=True, timeout=300)
            report = dict(l.split("=", 1) for l in proc.stdout.splitlines() if "=" in l)
            pc = int(report.get("apu_pc", "FFC0"), 16)
            ok = proc.returncode == 0 and not (0xFFC0 <= pc <= 0xFFFF)
            failures += not ok
            print("%-4s %-20s exit %d apu_pc=%04X" % ("ok" if ok else "FAIL", name, proc.returncode, pc))
    print("sound_programs: %d passed, %d failed" % (len(roms) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
