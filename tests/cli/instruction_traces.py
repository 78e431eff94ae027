#!/usr/bin/env python3
"""--trace-cpu and --trace-apu: the first traced instructions of a corpus
cartridge are its reset code, byte for byte, and the sound CPU's trace
starts in its boot ROM; a trace file that cannot be written stops the run
before it starts."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

LINE = re.compile(r"^([0-9A-F]{2}):([0-9A-F]{4})  ((?:[0-9A-F]{2} )+)\s*(\S.*?)\s+A:([0-9A-F]{4}) X:")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shared", required=True)
    a = ap.parse_args()
    rom = os.path.join(a.shared, "roms/krom/CPUTest/CPU/ADC/CPUADC.sfc")
    if not os.path.exists(rom):
        print("corpus absent: skipped")
        return 77
    image = open(rom, "rb").read()
    failures = []
    with tempfile.TemporaryDirectory(prefix="lumivane-trace-") as tmp:
        cpu, apu = os.path.join(tmp, "cpu.txt"), os.path.join(tmp, "apu.txt")
        p = subprocess.run([a.bin, "--headless", "--frames", "2", "--trace-cpu", cpu, "--trace-apu", apu, rom],
                           cwd=tmp, capture_output=True, text=True, timeout=60)
        if p.returncode != 0:
            failures.append("traced run failed: %s" % p.stderr.strip())
        else:
            lines = open(cpu).read().splitlines()
            reset = image[0x7FFC] | image[0x7FFD] << 8
            if not lines or not lines[0].startswith("00:%04X" % reset):
                failures.append("first traced instruction is not at the reset vector $%04X" % reset)
            # Straight-line reset code: each line's bytes are the ROM's bytes at its address.
            for text in lines[:12]:
                m = LINE.match(text)
                if not m:
                    failures.append("unreadable trace line: %r" % text)
                    break
                bank, pc = int(m.group(1), 16), int(m.group(2), 16)
                shown = bytes(int(b, 16) for b in m.group(3).split())
                offset = pc - 0x8000
                if bank != 0 or offset < 0 or image[offset:offset + len(shown)] != shown:
                    failures.append("line %r does not show the ROM's bytes" % text)
            if not any(" SEI" in l.split("A:")[0] for l in lines[:3]):
                failures.append("the reset code's SEI is not among the first lines")
            apu_lines = open(apu).read().splitlines()
            if not apu_lines or not apu_lines[0].startswith("FFC0  CD EF"):
                failures.append("the sound CPU's trace does not start in its boot ROM: %r" % apu_lines[:1])
        p = subprocess.run([a.bin, "--headless", "--frames", "100000", "--trace-cpu",
                            os.path.join(tmp, "missing", "cpu.txt"), rom],
                           cwd=tmp, capture_output=True, text=True, timeout=10)
        if p.returncode != 1 or "cannot write" not in p.stderr:
            failures.append("a bad trace path: exit %d, %r" % (p.returncode, p.stderr))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
