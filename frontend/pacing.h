// Time for the window front end: a clock the waits and the frame pacer run
// on (a fake one in tests), sleeping waits that keep the window alive, and
// the pacer that holds each emulated frame to the cartridge's rate.
#pragma once
#include <cstdint>

class KvrClock {
public:
    virtual ~KvrClock() = default;
    // Milliseconds; wraps, so only differences are compared.
    virtual uint32_t Ticks() = 0;
    virtual uint64_t Nanoseconds() = 0;
    virtual void SleepNanoseconds(uint64_t ns) = 0;
    // Handles waiting window events; false once a quit is requested.
    virtual bool PumpEvents() = 0;
};

// The platform's clock, pumping events with pump (none when null; then only
// the process-wide quit flag ends a wait).
class KvrSystemClock final : public KvrClock {
public:
    explicit KvrSystemClock(bool (*pump)() = nullptr) : pump_(pump) {}
    uint32_t Ticks() override;
    uint64_t Nanoseconds() override;
    void SleepNanoseconds(uint64_t ns) override;
    bool PumpEvents() override;

private:
    bool (*pump_)();
};

// One pass of a sleeping wait: pump, then sleep this long.
constexpr uint32_t KVR_WAIT_STEP_MS = 5;

// Waits ms milliseconds in steps of about 5 ms, pumping events; false when a
// quit ended it early.
bool KvrSleepingWait(KvrClock& clock, uint32_t ms);

// The console's frame rates.
constexpr double KVR_NTSC_HZ = 60.0988;
constexpr double KVR_PAL_HZ = 50.007;

class KvrFramePacer {
public:
    // Starts a new schedule at this rate (a new cartridge).
    void SetRate(double hz);
    double Rate() const { return hz_; }
    // Starts the schedule now: the next frame is due one period from now.
    void Start(KvrClock& clock);
    // Called after each frame: sleeps until the frame's slot in the schedule
    // has passed. Fast-forward does not sleep and restarts the schedule, as
    // does falling more than a few frames behind (no rush to catch up).
    void Pace(KvrClock& clock, bool fastForward);

private:
    double hz_ = KVR_NTSC_HZ;
    bool started_ = false;
    uint64_t start_ = 0;
    uint64_t frames_ = 0;
};

// Fast-forward (Tab held): no pacing, fewer presents, and sound muted.
void KvrSetFastForward(bool on);
bool KvrFastForwardActive();
