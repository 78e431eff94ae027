#!/usr/bin/env python3
"""Every corpus ROM loads headless for one frame, and the trace log of that
run holds the cartridge's information line. Exits 77 (skipped) without the
corpus."""
import argparse
import concurrent.futures as futures
import os
import re
import subprocess
import sys
import tempfile

INFO = re.compile(r'^".*" \[(checksum ok|bad checksum)\] (HiROM|LoROM), .*, Type: .*, Mode: .*, TV: (PAL|NTSC), S-RAM: ')


def check(binary, rom):
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.run([binary, "--headless", "--frames", "1", rom], cwd=tmp,
                              capture_output=True, text=True, timeout=120)
        if proc.returncode != 0:
            return "exit %d: %s" % (proc.returncode, proc.stderr.strip()[-200:])
        try:
            with open(os.path.join(tmp, "kvrmessage.trace.txt"), errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            return "no trace log"
        return None if any(INFO.match(l) for l in lines) else "no information line"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shared", required=True)
    args = ap.parse_args()
    root = os.path.abspath(os.path.join(args.shared, "roms"))
    if not os.path.isdir(root):
        print("corpus_loads: skipped, no ROM corpus")
        return 77
    roms = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith((".sfc", ".smc")))
    binary = os.path.abspath(args.bin)
    with futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda r: (r, check(binary, r)), roms))
    bad = [(r, why) for r, why in results if why]
    for r, why in bad:
        print("FAIL %s: %s" % (os.path.relpath(r, root), why))
    print("corpus_loads: %d passed, %d failed" % (len(roms) - len(bad), len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
