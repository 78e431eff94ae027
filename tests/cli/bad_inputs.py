#!/usr/bin/env python3
"""Bad ROM files: each ends with one clear line on stderr and exit status 1,
or, for garbage that loads, a run that ends normally. Never a crash or a
sanitizer report."""
import argparse
import os
import random
import subprocess
import sys
import tempfile


def cases(tmp):
    rnd = random.Random(1234)
    def make(name, data):
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path
    os.mkdir(os.path.join(tmp, "folder.smc"))
    return [
        ("missing file", os.path.join(tmp, "absent.smc"), (1,)),
        ("directory", os.path.join(tmp, "folder.smc"), (1,)),
        ("empty file", make("empty.smc", b""), (1,)),
        ("100-byte file", make("tiny.smc", bytes(rnd.randrange(256) for _ in range(100))), (0, 1)),
        ("9 MiB file", make("huge.smc", rnd.randbytes(9 * 1024 * 1024)), (0, 1)),
        ("1 MiB of random bytes", make("random.smc", rnd.randbytes(1024 * 1024)), (0, 1)),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--frames", default="120")
    args = ap.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for label, path, allowed in cases(tmp):
            proc = subprocess.run([args.bin, "--headless", "--frames", args.frames, path],
                                  cwd=tmp, capture_output=True, text=True, timeout=300)
            err = proc.stderr.strip().splitlines()
            ok = proc.returncode in allowed
            if proc.returncode == 1 and (len(err) != 1 or not err[0].startswith("lumivane: ")):
                ok = False
            if "Sanitizer" in proc.stderr or "runtime error" in proc.stderr:
                ok = False
            print("%-4s %-22s exit %d %s" % ("ok" if ok else "FAIL", label, proc.returncode,
                                           err[0] if err else ""))
            failures += not ok
    print("bad_inputs: %d passed, %d failed" % (6 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
