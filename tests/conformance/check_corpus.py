#!/usr/bin/env python3
"""The ROM-corpus ratchet: every ROM listed in expected-pass.txt must still
PASS in the shared conformance tool. A line is "ROM-PATH [FRAMES]
[tolerance=N]": a ROM whose picture comes late is run for FRAMES frames
instead of the tool's default, and one whose reference picture was taken
with another colour expansion is scored with the tool's --tolerance N.
Exits 77 (skipped) when the corpus is absent."""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shared", required=True)
    ap.add_argument("--expected", required=True)
    args = ap.parse_args()

    args.shared = os.path.abspath(args.shared)
    args.bin = os.path.abspath(args.bin)
    tool = os.path.join(args.shared, "tools", "conformance.py")
    roms = os.path.join(args.shared, "roms")
    if not (os.path.isfile(tool) and os.path.isdir(roms)):
        print("rom_corpus: skipped, no shared ROM corpus at %s" % args.shared)
        return 77
    expected = {}
    with open(args.expected) as f:
        for line in f:
            words = line.split("#")[0].split()
            if words:
                frames, tolerance = None, 0
                for word in words[1:]:
                    if word.startswith("tolerance="):
                        tolerance = int(word.split("=", 1)[1])
                    else:
                        frames = int(word)
                expected[words[0]] = (frames, tolerance)
    if not expected:
        print("rom_corpus: the expected-pass list is empty; nothing to check")
        return 0

    results = {}
    for frames, tolerance in sorted(set(expected.values()), key=lambda g: (g[0] or 0, g[1])):
        group = [rom for rom, g in expected.items() if g == (frames, tolerance)]
        pattern = "^(%s)$" % "|".join(re.escape(e) for e in group)
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "results.json")
            cmd = [sys.executable, tool, "--bin", args.bin, "--roms", roms, "--filter", pattern,
                   "--json", out, "--quiet"]
            if frames:
                cmd += ["--frames", str(frames), "--every", "10"]
            if tolerance:
                cmd += ["--tolerance", str(tolerance)]
            proc = subprocess.run(cmd, check=False)
            if not os.path.isfile(out):
                print("rom_corpus: the conformance tool failed (exit %d)" % proc.returncode)
                return 1
            with open(out) as f:
                results.update({r["rom"]: r for r in json.load(f)})

    lost = [e for e in expected if results.get(e, {}).get("status") != "PASS"]
    for e in lost:
        r = results.get(e)
        print("no longer passes: %s (%s)" % (e, r["status"] if r else "not run"))
    print("rom_corpus: %d of %d expected ROMs pass" % (len(expected) - len(lost), len(expected)))
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
