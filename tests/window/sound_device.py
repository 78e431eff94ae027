#!/usr/bin/env python3
"""The window's sound through a real SDL device: SDL's disk driver
(SDL_AUDIODRIVER=disk) writes the stream the device plays to a file
(SDL_DISKAUDIOFILE), and that stream must be the --audio-out WAV of the same
frames resampled to 44,100 Hz, on the demo cartridge (its tune starts at
frame 63) and on krom/SPC700/Twinkle.

The demo's run sets [sound] Latency = 80 in its lumivane.ini, Twinkle's
keeps the default 60 ms; the trace log names the device and the latency.

The window runs on SDL's dummy video driver (asked for by name, it needs no
display). The disk driver paces itself with sleeps of whole milliseconds
(block x 1000 / rate, rounded down) and oversleeps each by about 0.13 ms, so
its clock depends on the block size: blocks of 1152 pairs keep it within
about 0.2% of real time, the output's own 1024 run it about 0.35% fast (the
rate control must take that up, within its 0.5%), and 512 would run it 4%
fast, which no real device does. SDL_AUDIO_SAMPLES sets the block.

Method, for 10 seconds from the first sound:
- both streams are mixed to mono, low-passed at 1.2 kHz and resampled to
  11,025 Hz with sox (the WAV from 32 kHz, the device stream from 44.1 kHz);
  the low pass makes the comparison insensitive to the small time warp the
  rate control puts inside a block;
- coarse alignment: the 10 ms loudness envelopes, correlated over 5 s; then
  a half-second block of the WAV locks the offset to a fraction of a sample;
- tracking: every 20 ms, a 50 ms block of the WAV (when it is not quiet) is
  found in the device stream by normalized cross-correlation, searched only
  where a stream without gaps can be (the last offset, give or take 1.2% of
  the time since it plus 2 samples), with a parabola through the best three
  lags for the fraction;
- no gaps or repeated blocks: every block is found (correlation at least
  0.8) and not at the edge of its search range. A gap, a dropped or a
  repeated piece moves the offset by at least a device block or a frame
  (10 ms or more), far outside the range, and breaks the match;
- same pitch: the offset's slope (device-stream seconds per WAV second, the
  inverse of the pitch ratio) over every span of a second and over the whole
  10 s is within 1% of 1.
The device stream itself is checked with `sox stat`: sound, not clipped.

Fast-forward mutes: in the real window under a private X server (Xvfb), the
demo plays, Tab is held for two seconds and let go; the device stream has
one stretch of digital silence, of at least 1.5 s, that starts within half
a second of the key going down, and sound before and after it.
Exits 77 (skipped) without the corpus, sox, Xvfb or xdotool."""
import argparse
import array
import math
import operator
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_support as ws  # noqa: E402

SKIP = 77
RATE = 11025  # the comparison's rate
SPAN = 10     # seconds compared
STEP = RATE // 50
BLOCK = RATE // 20
MIN_NCC = 0.8
PITCH = 0.01


def dot(a, b):
    return sum(map(operator.mul, a, b))


def sox_low(args, path, effects=()):
    """A sound file as the comparison's samples: mono, low-passed, 11,025 Hz."""
    subprocess.run(["sox", "-D"] + args + ["-t", "raw", "-e", "signed", "-b", "16", "-c", "1", path] +
                   list(effects) + ["lowpass", "1200", "rate", str(RATE)], check=True, capture_output=True)
    a = array.array("h")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a


def raw_args(path):
    return ["-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", path]


def sox_stat(path):
    """sox stat of the device stream as a dict of its figures."""
    proc = subprocess.run(["sox"] + raw_args(path) + ["-n", "stat"], capture_output=True, text=True)
    figures = {}
    for line in proc.stderr.splitlines():
        m = re.match(r"\s*([A-Za-z ()]+?):\s+(-?[0-9.]+)\s*$", line)
        if m:
            figures[m.group(1)] = float(m.group(2))
    return figures


class Match:
    def __init__(self, ref, dev):
        self.ref, self.dev = ref, dev

    def best(self, at, lo, hi, length):
        """The lag in lo..hi where ref[at:at+length] fits dev best: (lag with
        its fraction, correlation, whether it is at the edge of the range)."""
        blk = self.ref[at:at + length]
        e = dot(blk, blk) + 1
        scores = []
        for lag in range(lo, hi + 1):
            d = self.dev[lag:lag + length] if lag >= 0 else []
            scores.append(dot(blk, d) / math.sqrt(e * (dot(d, d) + 1)) if len(d) == length else -2)
        i = max(range(len(scores)), key=scores.__getitem__)
        frac = 0.0
        if 0 < i < len(scores) - 1:
            a, b, c = scores[i - 1], scores[i], scores[i + 1]
            if a - 2 * b + c < 0:
                frac = 0.5 * (a - c) / (a - 2 * b + c)
        return lo + i + frac, scores[i], i == 0 or i == len(scores) - 1


def track(m, t0, p0, seconds, give_up=5):
    """Follows the WAV through the device stream from the match (t0, p0):
    the blocks found as (time, lag), their worst correlation, the problems."""
    found, problems, worst = [(t0, p0)], [], 1.0
    t = t0
    while t + STEP < t0 + seconds * RATE:
        t += STEP
        blk = m.ref[t:t + BLOCK]
        if dot(blk, blk) < BLOCK * 200 ** 2:
            continue  # quiet: nothing to tell the lags apart
        last_t, last_p = found[-1]
        reach = int(0.012 * (t - last_t)) + 2
        centre = int(last_p + t - last_t)
        p, s, edge = m.best(t, centre - reach, centre + reach + 1, BLOCK)
        worst = min(worst, s)
        if s < MIN_NCC or edge:
            problems.append("%.2f s into the WAV: %s (correlation %.3f, offset %.1f ms after %.1f ms)" %
                            (t / RATE, "a jump (a gap, a drop or a repeat)" if edge else "not the WAV's sound", s,
                             (p - t) * 1000 / RATE, (last_p - last_t) * 1000 / RATE))
            if len(problems) >= give_up:
                break
            continue
        found.append((t, p))
    return found, worst, problems


def compare(ref, dev):
    """Tracks ref through dev; returns (problems, summary, the blocks found
    as (WAV sample, device-stream sample) at the comparison's rate)."""
    w = RATE // 100

    def env(a):
        return [sum(map(abs, a[i:i + w])) for i in range(0, len(a) - w, w)]
    er, ed = env(ref), env(dev)
    start = next((i for i, v in enumerate(er) if v > w * 300), None)
    if start is None:
        return ["the WAV is silent"], "", []
    seg = er[start:start + 500]
    if len(ed) < len(seg) or len(ref) < start * w + (SPAN + 1) * RATE:
        return ["the streams are too short"], "", []
    scores = [dot(seg, ed[o:o + len(seg)]) / math.sqrt(dot(ed[o:o + len(seg)], ed[o:o + len(seg)]) + 1)
              for o in range(0, len(ed) - len(seg) + 1)]
    coarse = (max(range(len(scores)), key=scores.__getitem__) - start) * w
    m = Match(ref, dev)
    # The lock: the envelope gives the offset within the drift of 5 s (up to
    # 25 ms at 0.5%); a steady tone fits a period off as well as in place,
    # so every good lag within 30 ms is followed for two seconds and the one
    # that holds best is taken.
    t0 = (start + 5) * w
    lo, hi = t0 + coarse - 3 * w, t0 + coarse + 3 * w
    blk = ref[t0:t0 + BLOCK]
    e = dot(blk, blk) + 1
    fit = [dot(blk, dev[g:g + BLOCK]) / math.sqrt(e * (dot(dev[g:g + BLOCK], dev[g:g + BLOCK]) + 1))
           if 0 <= g and g + BLOCK <= len(dev) else -2 for g in range(lo, hi + 1)]
    candidates = [lo + i for i in range(1, len(fit) - 1)
                  if fit[i] >= MIN_NCC and fit[i] >= fit[i - 1] and fit[i] > fit[i + 1]]
    trials = []
    for lag in candidates:
        p, _, _ = m.best(t0, lag - 1, lag + 1, BLOCK)
        found, worst, problems = track(m, t0, p, 2, give_up=1)
        if not problems:
            trials.append((worst, p))
    if not trials:
        return ["no lock in the first two seconds (%d candidate lags)" % len(candidates)], "", []
    found, worst, problems = track(m, t0, max(trials)[1], SPAN)
    if len(found) < 2:
        return problems + ["nothing found"], "", found
    slopes = []
    j = 0
    for t, p in found:
        while j < len(found) and found[j][0] < t + RATE:
            j += 1
        if j < len(found):
            slopes.append((found[j][1] - p) / (found[j][0] - t))
    overall = (found[-1][1] - found[0][1]) / (found[-1][0] - found[0][0])
    for s in slopes + [overall]:
        if abs(s - 1) > PITCH:
            problems.append("a pitch off by %+.2f%% (time scale %.4f)" % ((1 / s - 1) * 100, s))
            break
    if found[-1][0] - t0 < (SPAN - 1) * RATE:
        problems.append("only %.1f s of the WAV found" % ((found[-1][0] - t0) / RATE))
    summary = ("%d blocks over %.1f s from %.2f s, correlation >= %.3f, time scale %.4f overall, %.4f..%.4f "
               "per second" % (len(found), (found[-1][0] - t0) / RATE, t0 / RATE, worst, overall,
                               min(slopes or [overall]), max(slopes or [overall])))
    return problems, summary, found


def doctored(binary_stream, at, kind, tmp):
    """The device stream with one fault at pair `at` (44.1 kHz): 10 ms of
    silence put in, a 512-pair block dropped or played twice, or the whole
    stream 1.5% high; as the comparison's samples."""
    with open(binary_stream, "rb") as f:
        data = f.read()
    at = int(at) * 4
    block = 512 * 4
    path = os.path.join(tmp, "doctored.raw")
    with open(path, "wb") as f:
        if kind == "gap":
            f.write(data[:at] + bytes(441 * 4) + data[at:])
        elif kind == "drop":
            f.write(data[:at] + data[at + block:])
        elif kind == "repeat":
            f.write(data[:at + block] + data[at:])
        else:
            f.write(data)
    return sox_low(raw_args(path), os.path.join(tmp, "doctored-low.raw"),
                   ["speed", "1.015"] if kind == "pitch" else [])


def run_window(binary, rom, frames, tmp, name, block, ini=None):
    """The window run with the disk driver; the device stream's path, the
    trace log's sound lines and the stderr text."""
    stream = os.path.join(tmp, name + ".raw")
    config = os.path.join(tmp, name + "-config")
    os.makedirs(os.path.join(config, "lumivane"), exist_ok=True)
    if ini:
        with open(os.path.join(config, "lumivane", "lumivane.ini"), "w") as f:
            f.write(ini)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=stream,
               SDL_AUDIO_SAMPLES=str(block), XDG_CONFIG_HOME=config)
    env.pop("SDL_DISKAUDIODELAY", None)
    work = os.path.join(tmp, name)
    os.makedirs(work, exist_ok=True)
    proc = subprocess.run([binary, "--no-save", "--frames", str(frames), rom], cwd=work, env=env,
                          capture_output=True, text=True, timeout=300)
    trace = os.path.join(work, "kvrmessage.trace.txt")
    lines = []
    if os.path.exists(trace):
        with open(trace, errors="replace") as f:
            lines = [line.strip() for line in f if line.startswith("Sound: ")]
    return proc, stream, lines


def silent_runs(path, window=441):
    """(start, length) in seconds of the stretches of digital silence, in
    10 ms windows, of a device stream."""
    with open(path, "rb") as f:
        data = f.read()
    zero = bytes(window * 4)
    runs, start = [], None
    count = len(data) // (window * 4)
    for i in range(count + 1):
        quiet = i < count and data[i * window * 4:(i + 1) * window * 4] == zero
        if quiet and start is None:
            start = i
        elif not quiet and start is not None:
            runs.append((start * window / 44100, (i - start) * window / 44100))
            start = None
    return runs


def fast_forward(binary, rom, tmp, check):
    """The demo in the real window with Tab held for two seconds."""
    stream = os.path.join(tmp, "ff.raw")
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=stream, SDL_AUDIO_SAMPLES="1152")
    env.pop("SDL_VIDEODRIVER", None)
    started = time.time()
    proc = subprocess.Popen([binary, "--no-save", "--frames", "1000000", rom], cwd=tmp, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = ws.find_window(proc)
        if not check(wid is not None, "fast-forward: the window opens"):
            return
        ws.focus(wid)
        time.sleep(max(0.0, started + 5 - time.time()))
        down = time.time() - started
        ws.xdotool("keydown", "Tab")
        time.sleep(2)
        ws.xdotool("keyup", "Tab")
        time.sleep(2)
        ws.close_window(wid)
        proc.wait(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    runs = [r for r in silent_runs(stream) if r[0] > 2.5]  # after the tune's start
    long_runs = [r for r in runs if r[1] >= 0.3]
    total = os.path.getsize(stream) / 4 / 44100
    check(len(long_runs) == 1 and long_runs[0][1] >= 1.5 and abs(long_runs[0][0] - down) < 0.5 and
          long_runs[0][0] + long_runs[0][1] < total - 1,
          "fast-forward: one silence of 1.5 s or more in the device stream where Tab went down (at %.2f s), sound "
          "after it (silences of 0.3 s or more after the tune's start: %s; %.1f s in all)" %
          (down, ", ".join("%.2f s for %.2f s" % r for r in long_runs) or "none", total))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--shared", required=True)
    args = ap.parse_args()
    binary = os.path.abspath(args.bin)
    if not shutil.which("sox"):
        print("skip: sox is not installed (scripts/setup installs it)")
        return SKIP
    twinkle = os.path.join(os.path.abspath(args.shared), "roms/krom/SPC700/Twinkle/Twinkle.sfc")
    if not os.path.exists(twinkle):
        print("skip: no ROM corpus at %s" % args.shared)
        return SKIP
    demo = os.path.join(os.path.dirname(binary), "SNES", "Lumivane_Demo.sfc")
    ws.run_inside_xvfb()
    failures = []

    def check(cond, what):
        print("%-4s %s" % ("ok" if cond else "FAIL", what), flush=True)
        if not cond:
            failures.append(what)
        return cond

    frames = 800  # 13.3 s: the tune's start, 10 s and the lock's half second
    # The demo's run also sets the latency in lumivane.ini beside a key.
    cases = (("demo", demo, 1152, 80, "[keyboard]\nA = X\n[sound]\nLatency = 80\n"),
             ("Twinkle", twinkle, 1024, 60, None))
    with tempfile.TemporaryDirectory() as tmp:
        for name, rom, block, latency, ini in cases:
            wav = os.path.join(tmp, name + ".wav")
            subprocess.run([binary, "--headless", "--frames", str(frames), "--audio-out", wav, rom], cwd=tmp,
                           check=True, capture_output=True, timeout=300)
            proc, stream, lines = run_window(binary, rom, frames, tmp, name, block, ini)
            for line in lines:
                print("     " + line)
            if not check(proc.returncode == 0 and os.path.exists(stream),
                         "%s: the window run with the disk driver ends normally and writes the stream "
                         "(status %d, %s)" % (name, proc.returncode, proc.stderr.strip()[-300:])):
                continue
            device = "at 44100 Hz, blocks of %d, latency %d ms" % (block, latency)
            check(any(device in line for line in lines), "%s: the trace log names the device: %s" % (name, device))
            if ini:
                check("lumivane.ini" not in proc.stderr, "%s: the key map takes the [sound] section" % name)
            stat = sox_stat(stream)
            check(stat.get("RMS     amplitude", 0) > 0.01 and stat.get("Maximum amplitude", 1) < 0.99 and
                  stat.get("Minimum amplitude", -1) > -0.99,
                  "%s: sox stat of the device stream: sound, not clipped (RMS %.4f, %.4f to %.4f, %.1f s)" %
                  (name, stat.get("RMS     amplitude", 0), stat.get("Minimum amplitude", -1),
                   stat.get("Maximum amplitude", 1), stat.get("Length (seconds)", 0)))
            ref = sox_low([wav], os.path.join(tmp, name + "-ref.raw"))
            dev = sox_low(raw_args(stream), os.path.join(tmp, name + "-dev.raw"))
            problems, summary, found = compare(ref, dev)
            check(not problems, "%s: the device stream is the WAV resampled, same pitch within 1%%, no gaps or "
                  "repeats over %d s: %s" % (name, SPAN, "; ".join(problems) if problems else summary))
            if problems or name != "demo":
                continue
            # The comparison itself: each fault in the middle of the stream is seen.
            middle = found[len(found) // 2][1] * (44100 // RATE)
            for kind in ("gap", "drop", "repeat", "pitch"):
                problems, _, _ = compare(ref, doctored(stream, middle, kind, tmp))
                check(problems, "the comparison finds a %s put into the demo's stream (%s)" %
                      (kind, problems[0] if problems else "nothing found"))
        fast_forward(binary, demo, tmp, check)
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
