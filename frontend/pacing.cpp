/*
 * Runs waits and frame timing on a KvrClock. The pacer counts frames from a start time and sleeps
 * until each one's slot; the waits sleep in short steps and pump events between them, so a quit is
 * noticed quickly.
 */
#include "frontend/pacing.h"

#include <cmath>

#include "frontend/quit.h"
#include "platform/platform.h"

namespace {

bool gFastForward;

}  // namespace

uint32_t KvrSystemClock::Ticks() { return platform::Ticks(); }
uint64_t KvrSystemClock::Nanoseconds() { return platform::Nanoseconds(); }
void KvrSystemClock::SleepNanoseconds(uint64_t ns) { platform::SleepNanoseconds(ns); }
bool KvrSystemClock::PumpEvents() { return (pump_ ? pump_() : true) && !KvrQuitRequested(); }

bool KvrSleepingWait(KvrClock& clock, uint32_t ms) {
    const uint32_t start = clock.Ticks();
    for (;;) {
        if (!clock.PumpEvents()) return false;
        // Unsigned difference: right across the counter's wrap.
        const uint32_t passed = clock.Ticks() - start;
        // Tested after the pump, so a wait of 0 ms still handles events once. A wait of 12 ms
        // sleeps about 5, 5 and 2.
        if (passed >= ms) return true;
        const uint32_t left = ms - passed;
        clock.SleepNanoseconds(uint64_t{left < KVR_WAIT_STEP_MS ? left : KVR_WAIT_STEP_MS} * 1000000u);
    }
}

void KvrFramePacer::SetRate(double hz) {
    // The pacer divides by this rate, so one of 1 or less, or NaN, falls back to NTSC.
    hz_ = hz > 1 ? hz : KVR_NTSC_HZ;
    started_ = false;
}

void KvrFramePacer::Start(KvrClock& clock) {
    started_ = true;
    start_ = clock.Nanoseconds();
    frames_ = 0;
}

void KvrFramePacer::Pace(KvrClock& clock, bool fastForward) {
    const uint64_t now = clock.Nanoseconds();
    if (!started_ || fastForward) {
        Start(clock);
        return;
    }
    frames_++;
    // Each slot from the start, not from the last frame: no drift.
    const uint64_t due =
        start_ + static_cast<uint64_t>(std::llround(static_cast<double>(frames_) * 1e9 / hz_));
    const uint64_t period = static_cast<uint64_t>(1e9 / hz_);
    if (now >= due) {
        // At 50 Hz a frame up to 80 ms late only skips its sleep, and later frames catch up
        // against the old schedule; beyond that the schedule restarts here.
        if (now - due > 4 * period) {
            start_ = now;
            frames_ = 0;
        }
        return;
    }
    // A signal can cut a sleep short; sleep again unless it asked to quit.
    for (uint64_t t = now; t < due && !KvrQuitRequested(); t = clock.Nanoseconds())
        clock.SleepNanoseconds(due - t);
}

void KvrSetFastForward(bool on) { gFastForward = on; }
bool KvrFastForwardActive() { return gFastForward; }
