#!/usr/bin/env python3
"""The sound written by --audio-out.

1. Every krom/SPC700 program, 600 frames: a 32 kHz 16-bit stereo WAV of the
   run's length that is neither silent nor clipped.
2. Twinkle's pitch and tempo, from its own program and data: copies of the
   cartridge that key only one voice each and have no echo, so each run's
   sound is one voice.
   - Onsets: a key-on holds the voice at zero for its five start-up samples,
     so a note starts with the first loud sound after a run of zeros.
   - Fundamental of each note: the rate of its rising zero crossings
     (interpolated between samples, with hysteresis) over the second half
     of the note, where the sample plays its loop.
   - Expected: the program writes pitch registers from a table in its data;
     the sample (its directory entry and BRR blocks) loops over L samples
     holding one period, so a pitch P sounds at P / $1000 x 32000 / L Hz,
     and every note must be within 1% of one table entry. The program waits
     256 ticks of timer 0 (8 kHz / the period it stores in $FA) per row, so
     onsets fall on multiples of that row time, checked within 1%.
3. A path that cannot be written is refused before the run, and a finished
   run leaves no temporary file.
Exits 77 (skipped) without the corpus."""
import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 32000


def run(binary, rom, wav, tmp, frames=600):
    cmd = [binary, "--headless", "--frames", str(frames), "--audio-out", wav]
    script = os.path.splitext(rom)[0] + ".input"
    if os.path.exists(script):
        cmd += ["--input", script]
    return subprocess.run(cmd + [rom], cwd=tmp, capture_output=True, text=True, timeout=600)


def read_wav(path):
    with wave.open(path, "rb") as w:
        shape = (w.getnchannels(), w.getsampwidth(), w.getframerate())
        data = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    return shape, samples


def find_all(data, pattern):
    at, found = 0, []
    while True:
        at = data.find(pattern, at)
        if at < 0:
            return found
        found.append(at)
        at += 1


class Twinkle:
    """What the program's bytes say: the sound program is stored whole in the
    cartridge and loaded at $0200, which starts mov $f2,#$6c; mov $f3,#$20."""

    def __init__(self, rom):
        self.rom = rom
        self.program = rom.find(bytes([0x8F, 0x6C, 0xF2, 0x8F, 0x20, 0xF3]))
        self.base = self.program - 0x200  # cartridge offset of sound RAM $0000

    def ram(self, address, count=1):
        return self.rom[self.base + address:self.base + address + count]

    def word(self, address):
        return struct.unpack("<H", self.ram(address, 2))[0]

    def dsp_constant(self, reg):
        """The value of the first 'mov $f2,#reg; mov $f3,#value'."""
        at = self.rom.find(bytes([0x8F, reg, 0xF2, 0x8F]), self.program)
        return self.rom[at + 4]

    def pitch_table(self):
        """The table behind 'mov $f2,#$02; mov a,!table+x'."""
        at = self.rom.find(bytes([0x8F, 0x02, 0xF2, 0xF5]), self.program)
        table = struct.unpack("<H", self.rom[at + 4:at + 6])[0]
        return [self.word(table + 2 * i) for i in range(64)]

    def loop_length(self):
        """Samples in the loop of sample 0: from its loop point to the block
        with the end flag."""
        directory = self.dsp_constant(0x5D) << 8
        start, loop = self.word(directory), self.word(directory + 2)
        block = start
        while not self.ram(block)[0] & 1:
            block += 9
        return (block + 9 - loop) // 9 * 16

    def row_samples(self):
        """Samples per row: 256 ticks ('mov a,#0 ... dec a; bne') of timer 0
        at 8 kHz / the period in 'mov $fa,#period'."""
        at = self.rom.find(bytes([0x8F]), self.rom.find(bytes([0xE8, 0x00, 0x8F]), self.program) + 2)
        assert self.rom[at + 2] == 0xFA
        return 256 * self.rom[at + 1] * RATE // 8000

    def solo(self, voice):
        """The cartridge keying only `voice`, without echo."""
        patched = bytearray(self.rom)
        for other in range(8):
            if other == voice:
                continue
            for at in find_all(self.rom, bytes([0x8F, 0x4C, 0xF2, 0x8F, 1 << other, 0xF3])):
                patched[at + 4] = 0
        for reg in (0x2C, 0x3C):
            for at in find_all(self.rom, bytes([0x8F, reg, 0xF2, 0x8F])):
                patched[at + 4] = 0
        return bytes(patched)


def notes(mono):
    """(start, end) of each note: the first loud sample after at least four
    zero samples (a key-on's start-up), to the next start or silence."""
    starts, zeros = [], 0
    for i, x in enumerate(mono):
        if x == 0:
            zeros += 1
            continue
        if zeros >= 4 and max(abs(v) for v in mono[i:i + 64]) > 1000:
            starts.append(i)
        zeros = 0
    found = []
    for k, a in enumerate(starts):
        b = starts[k + 1] - 8 if k + 1 < len(starts) else len(mono)
        quiet, end = 0, a
        for i in range(a, b):
            quiet = quiet + 1 if mono[i] == 0 else 0
            if quiet >= 64:
                break
            end = i
        found.append((a, end))
    return found


def fundamental(segment):
    """Hz from the rising zero crossings, each placed between its samples;
    the signal must fall below a tenth of its peak between two of them."""
    level = 0.1 * max(abs(x) for x in segment)
    crossings, armed = [], False
    for i in range(1, len(segment)):
        a, b = segment[i - 1], segment[i]
        if b < -level:
            armed = True
        if armed and a < 0 <= b:
            crossings.append(i - 1 + a / (a - b))
            armed = False
    if len(crossings) < 4:
        return None
    return RATE * (len(crossings) - 1) / (crossings[-1] - crossings[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shared", required=True)
    args = ap.parse_args()
    binary = os.path.abspath(args.bin)
    root = os.path.abspath(os.path.join(args.shared, "roms", "krom", "SPC700"))
    if not os.path.isdir(root):
        print("audio_output: skipped, no ROM corpus")
        return 77
    failures = []

    def check(cond, what):
        print("%-4s %s" % ("ok" if cond else "FAIL", what))
        if not cond:
            failures.append(what)

    roms = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(".sfc"))
    with tempfile.TemporaryDirectory() as tmp:
        for rom in roms:
            name = os.path.splitext(os.path.basename(rom))[0]
            wav = os.path.join(tmp, name + ".wav")
            proc = run(binary, rom, wav, tmp)
            if proc.returncode != 0 or not os.path.exists(wav):
                check(False, "%s: runs and writes its WAV (%s)" % (name, proc.stderr.strip()))
                continue
            shape, samples = read_wav(wav)
            frames = len(samples) // 2
            rms = math.sqrt(sum(s * s for s in samples) / len(samples))
            peak = max(abs(s) for s in samples)
            clipped = sum(1 for s in samples if s >= 32767 or s <= -32767)
            check(shape == (2, 2, RATE), "%s: 32 kHz 16-bit stereo %s" % (name, shape))
            # 600 frames of the machine's time, about 10 s.
            check(abs(frames - 600 * RATE / 60.0988) < 0.01 * frames, "%s: %d sample pairs" % (name, frames))
            check(rms > 200, "%s: not silent (RMS %.0f, peak %d)" % (name, rms, peak))
            # A loud mix may touch the rails now and then (PitchMod's echo
            # feeds back at 0.78); a mix that clips is there all the time.
            check(clipped <= len(samples) // 2000,
                  "%s: not clipped (%d of %d samples at full scale)" % (name, clipped, len(samples)))
        leftovers = [f for f in os.listdir(tmp) if ".tmp" in f]
        check(not leftovers, "no temporary files left (%s)" % leftovers)

        # Twinkle, one voice at a time.
        with open(os.path.join(root, "Twinkle", "Twinkle.sfc"), "rb") as f:
            twinkle = Twinkle(f.read())
        table, loop, row = twinkle.pitch_table(), twinkle.loop_length(), twinkle.row_samples()
        implied = [p * RATE / 0x1000 / loop for p in table if p]
        print("     Twinkle: loop of %d samples, %d samples a row, pitches $%04X-$%04X"
              % (loop, row, table[0], table[-1]))
        heard, worst, gaps = 0, 0.0, []
        for voice in range(8):
            solo = os.path.join(tmp, "solo%d.sfc" % voice)
            with open(solo, "wb") as f:
                f.write(twinkle.solo(voice))
            wav = os.path.join(tmp, "solo%d.wav" % voice)
            proc = run(binary, solo, wav, tmp, frames=1200)
            if proc.returncode != 0:
                check(False, "Twinkle voice %d runs (%s)" % (voice, proc.stderr.strip()))
                continue
            _, samples = read_wav(wav)
            mono = [samples[i] + samples[i + 1] for i in range(0, len(samples), 2)]
            found = notes(mono)
            gaps += [b[0] - a[0] for a, b in zip(found, found[1:])]
            for a, b in found:
                f = fundamental(mono[(a + b) // 2:b])
                if f is None:
                    continue
                heard += 1
                nearest = min(implied, key=lambda e: abs(f / e - 1))
                worst = max(worst, abs(f / nearest - 1))
        check(heard >= 40, "Twinkle: %d notes measured" % heard)
        check(worst < 0.01, "Twinkle: every note within 1%% of a pitch of the table (worst %.3f%%)" % (100 * worst))
        rows = [round(g / row) for g in gaps]
        check(gaps and min(rows) >= 1, "Twinkle: %d onset gaps, each at least a row" % len(gaps))
        if gaps and min(rows) >= 1:
            measured = sum(gaps) / sum(rows)
            spread = max(abs(g / (r * measured) - 1) for g, r in zip(gaps, rows))
            check(spread < 0.001, "Twinkle: onsets on one grid of rows (worst %.3f%%)" % (100 * spread))
            check(abs(measured / row - 1) < 0.01, "Twinkle: a row lasts %.1f samples, the timer implies %d (%+.2f%%)"
                  % (measured, row, 100 * (measured / row - 1)))

        # A path that cannot be written: refused before the run, nothing made.
        bad = os.path.join(tmp, "absent", "x.wav")
        proc = run(binary, os.path.join(root, "Twinkle", "Twinkle.sfc"), bad, tmp, frames=1)
        check(proc.returncode == 1 and "cannot write" in proc.stderr and not os.path.exists(os.path.dirname(bad)),
              "an unwritable --audio-out path fails with exit 1 (%s)" % proc.stderr.strip())

    print("audio_output: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
