#!/usr/bin/env python3
"""The ROM-corpus ratchet: every ROM listed in expected-pass.txt must still
PASS in the shared conformance tool. Exits 77 (skipped) when the corpus is
absent."""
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

    tool = os.path.join(args.shared, "tools", "conformance.py")
    roms = os.path.join(args.shared, "roms")
    if not (os.path.isfile(tool) and os.path.isdir(roms)):
        print("rom_corpus: skipped, no shared ROM corpus at %s" % args.shared)
        return 77
    with open(args.expected) as f:
        expected = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    if not expected:
        print("rom_corpus: the expected-pass list is empty; nothing to check")
        return 0

    pattern = "^(%s)$" % "|".join(re.escape(e) for e in expected)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "results.json")
        cmd = [sys.executable, tool, "--bin", args.bin, "--roms", roms, "--filter", pattern,
               "--json", out, "--quiet"]
        subprocess.run(cmd, check=False)
        with open(out) as f:
            results = {r["rom"]: r for r in json.load(f)}

    lost = [e for e in expected if results.get(e, {}).get("status") != "PASS"]
    for e in lost:
        r = results.get(e)
        print("no longer passes: %s (%s)" % (e, r["status"] if r else "not run"))
    print("rom_corpus: %d of %d expected ROMs pass" % (len(expected) - len(lost), len(expected)))
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
