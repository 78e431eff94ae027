#!/usr/bin/env python3
"""Builds the demo's sound program: usage make_sound.py DRIVER.spc OUTDIR.

Makes the three instruments as BRR samples (a mellow lead and a bass, each
one exact cycle long so that the pitch table is exact, and a short noise
burst for the hi-hat), writes the tune as track data, the equal-tempered
pitch table (A4 = 440 Hz) and the DSP's start-up registers, appends them to
the driver's source, assembles the lot with spc700.py and writes sound.bin
(loaded at $0200 by the boot ROM's transfer) and sound.inc (its address,
entry point, size and the pitch-table indices the cartridge uses)."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import spc700  # noqa: E402

LOAD = 0x0200
RATE = 32000            # DSP output rate: a pitch of $1000 plays one sample per output sample
LEAD_PERIOD = 64        # samples per cycle of the lead's waveform
BASS_PERIOD = 128       # the bass's cycle is twice as long: it plays an octave lower

NOTE_NAMES = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6, "G": 7, "G#": 8, "A": 9, "A#": 10, "B": 11}


def midi(name):
    """'A4' -> 69."""
    return NOTE_NAMES[name[:-1]] + 12 * (int(name[-1]) + 1)


def frequency(note):
    return 440.0 * 2 ** ((note - 69) / 12)


# ---- BRR ----

def brr_decode(nibble, shift, filt, p1, p2):
    """One sample as the DSP decodes it (15-bit values)."""
    s = (nibble << shift) >> 1 if shift <= 12 else (-2048 if nibble < 0 else 0)
    if filt == 1:
        s += p1 + ((-p1) >> 4)
    elif filt == 2:
        s += (p1 << 1) + ((-p1 * 3) >> 5) - p2 + (p2 >> 4)
    elif filt == 3:
        s += (p1 << 1) + ((-p1 * 13) >> 6) - p2 + ((p2 * 3) >> 4)
    s = max(-32768, min(32767, s))
    s = (s << 1) & 0xFFFF
    return (s - 0x10000 if s & 0x8000 else s) >> 1


def brr_block(target, p1, p2, filters):
    """The best block for 16 target samples: (9 bytes, decoded samples)."""
    best = None
    for filt in filters:
        for shift in range(13):
            q1, q2, err, nibbles, out = p1, p2, 0, [], []
            for t in target:
                base = brr_decode(0, shift, filt, q1, q2)
                guess = int(round((t - base) * 2 / (1 << shift)))
                choice = None
                for n in {max(-8, min(7, guess + d)) for d in (-1, 0, 1)}:
                    s = brr_decode(n, shift, filt, q1, q2)
                    e = (s - t) ** 2
                    if choice is None or e < choice[0]:
                        choice = (e, n, s)
                err += choice[0]
                nibbles.append(choice[1])
                out.append(choice[2])
                q1, q2 = choice[2], q1
            if best is None or err < best[0]:
                best = (err, shift, filt, nibbles, out)
    _, shift, filt, nibbles, out = best
    data = bytes([shift << 4 | filt << 2]) + bytes(
        ((nibbles[i] & 15) << 4) | (nibbles[i + 1] & 15) for i in range(0, 16, 2))
    return data, out


def brr_encode(samples, loop):
    """A whole sample; a looping one starts every pass with a filter-0 block,
    so its loop plays back exactly the same each time."""
    assert len(samples) % 16 == 0
    data, p1, p2 = bytearray(), 0, 0
    for b in range(0, len(samples), 16):
        block, out = brr_block(samples[b:b + 16], p1, p2, (0,) if b == 0 else (0, 1, 2, 3))
        data += block
        p1, p2 = out[-1], out[-2]
    data[-9] |= 0x03 if loop else 0x01  # end (and loop) flags on the last block
    return bytes(data)


def brr_decode_all(data):
    out, p1, p2 = [], 0, 0
    for b in range(0, len(data), 9):
        shift, filt = data[b] >> 4, (data[b] >> 2) & 3
        for i in range(16):
            n = (data[b + 1 + i // 2] >> (4 if i % 2 == 0 else 0)) & 15
            s = brr_decode(n - 16 if n > 7 else n, shift, filt, p1, p2)
            out.append(s)
            p1, p2 = s, p1
    return out


def brr_cycle(wave):
    """One looping cycle, started at the phase that suits the filter-0 first
    block best (the phase does not change the pitch)."""
    best = None
    for r in range(0, len(wave), 4):
        turned = wave[r:] + wave[:r]
        data = brr_encode(turned, True)
        err = sum((a - b) ** 2 for a, b in zip(brr_decode_all(data), turned))
        if best is None or err < best[0]:
            best = (err, data)
    return best[1]


def waveform(period, harmonics, peak):
    wave = [sum(a * math.sin(2 * math.pi * k * i / period + ph) for k, a, ph in harmonics) for i in range(period)]
    scale = peak / max(abs(v) for v in wave)
    return [int(round(v * scale)) for v in wave]


def hat_samples():
    s, last, out = 5, 0, []
    for i in range(1536):
        s = (s * 1103515245 + 12345) & 0x7FFFFFFF
        v = ((s >> 12) & 0xFFFF) - 0x8000
        out.append(int((v - last) * 0.1 * math.exp(-i / 260.0)))  # high-passed, decaying
        last = v
    return out


# ---- the tune: 8 bars of 4/4 at 120 BPM, lengths in sixteenth notes ----

LEAD = """G5 4 E5 2 G5 2 C6 4 G5 4 | B5 4 A5 2 G5 2 D5 8 | C6 4 B5 2 A5 2 E5 4 A5 4 | A5 4 G5 2 F5 2 C5 8 |
          G5 4 E5 2 G5 2 C6 4 E6 4 | D6 6 C6 2 B5 4 G5 4 | A5 4 C6 4 B5 4 D6 4 | C6 16"""
BASS = """C3 6 C3 2 G3 4 C3 4 | G2 6 G2 2 D3 4 G2 4 | A2 6 A2 2 E3 4 A2 4 | F2 6 F2 2 C3 4 F2 4 |
          C3 6 C3 2 G3 4 C3 4 | G2 6 G2 2 D3 4 G2 4 | F2 4 C3 4 G2 4 D3 4 | C3 16"""
ARP_CHORDS = ["C4 E4 G4 C5", "G3 B3 D4 G4", "A3 C4 E4 A4", "F3 A3 C4 F4"]
HAT_NOTE = "C6"   # plays the noise a little faster than recorded (about 33.5 kHz)
TICKS_PER_16TH = 8


def parse(text):
    words = text.replace("|", " ").split()
    return [(w, int(n)) for w, n in zip(words[0::2], words[1::2])]


def arp():
    notes = []
    for chord in ARP_CHORDS * 2:
        c = chord.split()
        notes += [(n, 2) for n in (c[0], c[1], c[2], c[3], c[2], c[1], c[0], c[1])]
    f, g = ARP_CHORDS[3].split(), ARP_CHORDS[1].split()
    notes[6 * 8:7 * 8] = [(n, 2) for n in (f[0], f[1], f[2], f[1], g[0], g[1], g[2], g[1])]
    notes[7 * 8:] = [("C4", 2), ("E4", 2), ("G4", 2), ("C5", 10)]
    return notes


def hats():
    return [("R", 2), (HAT_NOTE, 2)] * 28 + [("R", 2), (HAT_NOTE, 2), ("R", 12)]


# Notes of the chime voice, played by the cartridge's face buttons.
CHIMES = {"B": "C5", "Y": "E5", "A": "G5", "X": "C6"}


def main():
    driver, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    # Tracks: (name, notes, transposition into the pitch table of the lead's
    # cycle length). The bass's cycle is twice as long, so it reads the
    # table an octave up.
    tracks = [("lead", parse(LEAD), 0), ("bass", parse(BASS), 12), ("arp", arp(), 0), ("hat", hats(), 0)]
    for name, notes, _ in tracks:
        total = sum(n for _, n in notes)
        assert total == 128, "%s lasts %d sixteenths" % (name, total)
    used = {midi(n) + t for _, notes, t in tracks for n, _ in notes if n != "R"}
    used |= {midi(n) for n in CHIMES.values()}
    base = min(used)
    top = max(used)
    pitches = []
    worst = 0.0
    for note in range(base, top + 1):
        p = round(frequency(note) * LEAD_PERIOD * 4096 / RATE)
        assert 0 < p <= 0x3FFF, "pitch out of range"
        played = RATE * p / (4096 * LEAD_PERIOD)
        worst = max(worst, abs(1200 * math.log2(played / frequency(note))))
        pitches.append(p)
    assert worst < 1.0, "pitch error %.2f cents" % worst

    src = [open(driver).read(), "; ---- tables made by make_sound.py ----"]
    voices = [  # VOLL, VOLR, SRCN, ADSR1, ADSR2 of voices 0-3 and the chime's 7
        (0, 0x44, 0x3C, 0, 0xCE, 0xB0),   # lead: soft attack, settles to 6/8, slow fade
        (1, 0x50, 0x50, 1, 0xBF, 0xCE),   # bass
        (2, 0x22, 0x2C, 0, 0xCF, 0x73),   # arpeggio: quicker fade
        (3, 0x16, 0x20, 2, 0x8F, 0xE0),   # hi-hat: the sample's own decay
        (7, 0x40, 0x40, 0, 0xAF, 0x51),   # chime: bell-like
    ]
    init = [(0x6C, 0x20), (0x5C, 0x00), (0x0C, 0x58), (0x1C, 0x58), (0x2C, 0), (0x3C, 0),
            (0x2D, 0), (0x3D, 0), (0x4D, 0x85), (0x5D, None), (0x6D, 0xC0), (0x7D, 0x05), (0x0D, 0x30),
            (0x0F, 0x7F)] + [(0x1F + 0x10 * i, 0) for i in range(7)]
    for v, vl, vr, srcn, a1, a2 in voices:
        init += [(v << 4 | 0, vl), (v << 4 | 1, vr), (v << 4 | 4, srcn), (v << 4 | 5, a1), (v << 4 | 6, a2), (v << 4 | 7, 0)]
    src.append("dsp_init:")
    for reg, val in init:
        src.append("        .byte $%02X, %s" % (reg, "hi(sample_dir)" if val is None else "$%02X" % val))
    src.append("        .byte $FF")
    src.append("pitch_lo:\n        .byte 0, " + ", ".join("$%02X" % (p & 0xFF) for p in pitches))
    src.append("pitch_hi:\n        .byte 0, " + ", ".join("$%02X" % (p >> 8) for p in pitches))
    src.append("track_table:\n        .word " + ", ".join("track_" + n for n, _, _ in tracks))
    for name, notes, transpose in tracks:
        data = []
        for n, length in notes:
            data += [0 if n == "R" else midi(n) + transpose - base + 1, length * TICKS_PER_16TH]
        src.append("track_%s:\n        .byte %s, $FF" % (name, ", ".join(str(b) for b in data)))
    lead = brr_cycle(waveform(LEAD_PERIOD, [(1, 1.0, 0), (2, 0.32, 0.4), (3, 0.16, 1.1), (4, 0.06, 0.3)], 9000))
    bass = brr_cycle(waveform(BASS_PERIOD, [(k, 0.9 ** k / k, 0) for k in range(1, 8)], 9000))
    hat = brr_encode(hat_samples(), False)
    src.append("        .align $100\nsample_dir:")
    for name in ("lead", "bass", "hat"):
        src.append("        .word sample_%s, sample_%s" % (name, name))
    for name, data in (("lead", lead), ("bass", bass), ("hat", hat)):
        src.append("sample_%s:" % name)
        for i in range(0, len(data), 9):
            src.append("        .byte " + ", ".join("$%02X" % b for b in data[i:i + 9]))
    image, symbols = spc700.assemble("\n".join(src) + "\n")
    if LOAD + len(image) > 0xC000:
        sys.exit("make_sound: the sound program reaches the echo buffer")
    with open(os.path.join(out, "sound.bin"), "wb") as f:
        f.write(image)
    inc = ["; Made by make_sound.py.",
           "SOUND_LOAD = $%04X" % LOAD,
           "SOUND_ENTRY = $%04X" % symbols["start"],
           "SOUND_SIZE = %d" % len(image)]
    for button, note in CHIMES.items():
        inc.append("CHIME_%s = %d   ; %s" % (button, midi(note) - base + 1, note))
    inc.append('Sound_Image: .incbin "%s"' % os.path.abspath(os.path.join(out, "sound.bin")))
    with open(os.path.join(out, "sound.inc"), "w") as f:
        f.write("\n".join(inc) + "\n")
    with open(os.path.join(out, "sound.sym"), "w") as f:
        for k, v in sorted(symbols.items(), key=lambda kv: kv[1]):
            f.write("%04X %s\n" % (v, k))
    print("make_sound: %d bytes at $%04X, worst pitch error %.2f cents" % (len(image), LOAD, worst))


if __name__ == "__main__":
    main()
