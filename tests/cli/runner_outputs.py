#!/usr/bin/env python3
"""The headless runner's outputs on a tiny home-made cartridge: frame dumps
named by frame number, every K-th frame, the screenshot in both formats, the
report keys, and the scripted joypads reaching the automatic read."""
import argparse
import os
import subprocess
import sys
import tempfile


def tiny_rom():
    """32 KiB LoROM: enable the automatic joypad read, copy pad 1 to $0000
    and the backdrop colour, loop forever."""
    rom = bytearray(0x8000)
    code = bytes([
        0x78, 0x18, 0xFB,             # sei; clc; xce
        0xA9, 0x01, 0x8D, 0x00, 0x42,  # lda #$01; sta $4200 (auto-read)
        0xA9, 0x0F, 0x8D, 0x00, 0x21,  # lda #$0f; sta $2100 (screen on)
        # loop: colour 0 = the high byte of pad 1's automatic read
        0x9C, 0x21, 0x21,              # stz $2121
        0xAD, 0x19, 0x42,              # lda $4219 (B Y Select Start Up Down Left Right)
        0x8D, 0x22, 0x21,              # sta $2122
        0x8D, 0x22, 0x21,              # sta $2122
        0x80, 0xF2,                    # bra loop (to stz $2121)
    ])
    rom[0:len(code)] = code
    title = b"LUMIVANE RUNNER TEST  "
    rom[0x7FC0:0x7FC0 + 21] = title[:21]
    rom[0x7FD5] = 0x20
    rom[0x7FFC:0x7FFE] = bytes([0x00, 0x80])  # reset vector $8000
    return bytes(rom)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    binary = os.path.abspath(args.bin)
    failures, checks = [], []

    def check(cond, what):
        print("%-4s %s" % ("ok" if cond else "FAIL", what))
        checks.append(what)
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        rom = os.path.join(tmp, "tiny.sfc")
        with open(rom, "wb") as f:
            f.write(tiny_rom())
        with open(os.path.join(tmp, "pad.txt"), "w") as f:
            f.write("# hold B from frame 4 on\n4-7 B\n")
        dumps = os.path.join(tmp, "dumps")
        os.mkdir(dumps)
        proc = subprocess.run([binary, "--headless", "--frames", "7", "--dump-frames", dumps,
                               "--dump-every", "3", "--screenshot", "shot.png", "--report",
                               "--input", "pad.txt", rom], cwd=tmp, capture_output=True, text=True)
        check(proc.returncode == 0, "runs and exits 0 (%s)" % proc.stderr.strip())
        check(sorted(os.listdir(dumps)) == ["000003.ppm", "000006.ppm"], "dumps every 3rd frame, named by number")
        report = dict(l.split("=", 1) for l in proc.stdout.splitlines() if "=" in l)
        check(set(report) == {"frames", "cpu_pc", "apu_pc", "seconds", "fps"}, "report keys")
        check(report.get("frames") == "7" and report.get("cpu_pc", "").startswith("00:"), "report values")
        with open(os.path.join(tmp, "shot.png"), "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "PNG screenshot")

        def first_pixel(path):
            with open(path, "rb") as f:
                data = f.read()
            header = b"P6\n256 224\n255\n"
            return data[:len(header)] == header and len(data) == len(header) + 256 * 224 * 3, \
                data[len(header):len(header) + 3]
        ok3, px3 = first_pixel(os.path.join(dumps, "000003.ppm"))
        ok6, px6 = first_pixel(os.path.join(dumps, "000006.ppm"))
        check(ok3 and ok6, "PPM frames are 256 x 224 binary P6")
        # B is bit 7 of $4219: the colour's low byte $80 gives green 4 -> (4 << 3) | (4 >> 2) = 33.
        check(px3 == b"\x00\x00\x00" and px6 == b"\x00\x21\x00", "the scripted B reaches the game (%s %s)" % (px3.hex(), px6.hex()))

        proc = subprocess.run([binary, "--headless", "--frames", "2", "--screenshot", "shot.ppm", rom],
                              cwd=tmp, capture_output=True, text=True)
        with open(os.path.join(tmp, "shot.ppm"), "rb") as f:
            check(proc.returncode == 0 and f.read(3) == b"P6\n", "PPM screenshot for a .ppm name")

    print("runner_outputs: %d passed, %d failed" % (len(checks) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
