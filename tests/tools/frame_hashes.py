#!/usr/bin/env python3
"""Hash the dumped frames of every corpus ROM, to show that a change leaves
every emulated picture as it was.

    frame_hashes.py --bin build/lumivane --out new.json [--frames 300]
    frame_hashes.py --compare old.json new.json

Each ROM runs headless for --frames frames with every frame dumped; the
record per ROM is one SHA-256 over all its frame files in order, plus the
report's cpu_pc and apu_pc.
"""
import argparse
import concurrent.futures as futures
import hashlib
import json
import os
import subprocess
import sys
import tempfile


def roms(root):
    for d, _, files in os.walk(root):
        for f in sorted(files):
            if f.lower().endswith((".sfc", ".smc")):
                yield os.path.join(d, f)


def run(binary, rom, frames, root):
    with tempfile.TemporaryDirectory(prefix="lumivane-hash-") as tmp:
        cmd = [binary, "--headless", "--frames", str(frames), "--dump-frames", tmp, "--report", rom]
        inp = os.path.splitext(rom)[0] + ".input"
        if os.path.exists(inp):
            cmd[1:1] = ["--input", inp]
        p = subprocess.run(cmd, capture_output=True, text=True, cwd=tmp, timeout=600)
        h = hashlib.sha256()
        for name in sorted(os.listdir(tmp)):
            if name.endswith(".ppm"):
                with open(os.path.join(tmp, name), "rb") as f:
                    h.update(f.read())
        report = dict(l.split("=", 1) for l in p.stdout.split() if "=" in l)
        return os.path.relpath(rom, root), {
            "status": p.returncode, "frames": h.hexdigest(),
            "cpu_pc": report.get("cpu_pc"), "apu_pc": report.get("apu_pc")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin")
    ap.add_argument("--roms", default=os.path.join(os.path.dirname(__file__), "../../../shared/roms"))
    ap.add_argument("--frames", type=int, default=300)
    ap.add_argument("--out")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--compare", nargs=2)
    a = ap.parse_args()
    if a.compare:
        old, new = (json.load(open(p)) for p in a.compare)
        diff = sorted(k for k in set(old) | set(new) if old.get(k) != new.get(k))
        for k in diff:
            print("DIFFERENT", k, old.get(k), new.get(k))
        print("%d of %d ROMs differ" % (len(diff), len(set(old) | set(new))))
        return 1 if diff else 0
    root = os.path.abspath(a.roms)
    binary = os.path.abspath(a.bin)
    with futures.ThreadPoolExecutor(a.jobs) as ex:
        results = dict(ex.map(lambda r: run(binary, r, a.frames, root), list(roms(root))))
    json.dump(results, open(a.out, "w"), indent=1, sort_keys=True)
    print("%d ROMs hashed" % len(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
