#!/usr/bin/env python3
"""Runs a few corpus ROMs of each kind through a sanitizer build; any report
or abnormal exit fails. Skips when the corpus is absent."""
import argparse
import os
import subprocess
import sys

PICKS = [
    "krom/CPUTest/CPU/ADC", "krom/CPUTest/SPC700/ADC", "krom/PPU/Mode7", "krom/BANK/HiROMFastROM",
    "krom/HelloWorld", "krom/CHIP/GSU", "krom/SPC700", "krom/Games",
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shared", required=True)
    ap.add_argument("--frames", default="300")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    roms_root = os.path.abspath(os.path.join(args.shared, "roms"))
    if not os.path.isdir(roms_root):
        print("sanitized_roms: skipped, no ROM corpus")
        return 0
    chosen = []
    for pick in PICKS:
        base = os.path.join(roms_root, pick)
        for dirpath, _, files in sorted(os.walk(base)):
            hits = sorted(f for f in files if f.endswith(".sfc"))
            if hits:
                chosen.append(os.path.join(dirpath, hits[0]))
                break
    failures = 0
    for rom in chosen:
        proc = subprocess.run([args.bin, "--headless", "--frames", args.frames, rom],
                              capture_output=True, text=True, timeout=900, cwd="/tmp")
        bad = proc.returncode != 0 or "Sanitizer" in proc.stderr or "runtime error" in proc.stderr
        failures += bad
        print("%-4s %s%s" % ("FAIL" if bad else "ok", os.path.relpath(rom, roms_root),
                             ("\n" + proc.stderr[-2000:]) if bad else ""))
    print("sanitized_roms: %d passed, %d failed" % (len(chosen) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
