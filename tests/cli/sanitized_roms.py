#!/usr/bin/env python3
"""Runs every corpus ROM for 600 frames through a sanitizer build; any
sanitizer report or abnormal exit fails. Skips when the corpus is absent."""
import argparse
import concurrent.futures as futures
import os
import subprocess
import sys
import tempfile


def run(binary, rom, frames):
    # Each run in its own folder: every run writes a trace log.
    with tempfile.TemporaryDirectory() as tmp:
        try:
            proc = subprocess.run([binary, "--headless", "--frames", frames, rom],
                                  capture_output=True, text=True, timeout=1800, cwd=tmp)
        except subprocess.TimeoutExpired:
            return rom, True, "timed out"
    bad = proc.returncode != 0 or "Sanitizer" in proc.stderr or "runtime error" in proc.stderr
    return rom, bad, proc.stderr[-2000:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shared", required=True)
    ap.add_argument("--frames", default="600")
    args = ap.parse_args()
    binary = os.path.abspath(args.bin)
    root = os.path.abspath(os.path.join(args.shared, "roms"))
    if not os.path.isdir(root):
        print("sanitized_roms: skipped, no ROM corpus")
        return 0
    roms = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith((".sfc", ".smc")))
    with futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda r: run(binary, r, args.frames), roms))
    failures = 0
    for rom, bad, err in results:
        if bad:
            failures += 1
            print("FAIL %s\n%s" % (os.path.relpath(rom, root), err))
    print("sanitized_roms: %d passed, %d failed" % (len(roms) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
