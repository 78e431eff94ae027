// The sound between the emulated machine and a sound device: each frame's
// samples resampled to the device's rate (libspeexdsp) into a queue that the
// device's own thread drains. The emulator is paced by the system clock and
// the device plays by its own, so the resampling ratio is nudged, by at most
// 0.5%, to hold the queue at its target level: the sound neither runs dry
// (crackles) nor piles up (drifts), whatever the display does.
//
// Threads: Push, SetMuted, Open and Close run on the emulation thread; Pull
// runs on the device's thread. The queue (KvrSoundRing) is where they meet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The largest change of the resampling ratio away from the nominal one.
constexpr double KVR_SOUND_NUDGE = 0.005;
// The queue is held this far ahead of the device by default (milliseconds,
// the device's own buffer included).
constexpr uint32_t KVR_SOUND_LATENCY_MS = 60;

// The ratio for the next frame's samples from the queue's level: a
// proportional term (the full nudge at an empty queue or one twice the
// target) plus an integral one, which learns a steady difference between
// the two clocks so the queue settles at its target, not beside it. The
// level is smoothed first: the device takes its samples in blocks, so the
// level seen at a push is a sawtooth.
class KvrRateControl {
public:
    explicit KvrRateControl(double target = 1) { SetTarget(target); }
    void SetTarget(double frames);
    double Target() const { return target_; }
    // Output samples per nominal output sample, within 1 +- KVR_SOUND_NUDGE:
    // above 1 while the queue is short, below while it is long.
    double Update(double level);
    // After a gap in the queue: the smoothed level starts over from the next
    // one; what was learned about the clocks stays.
    void Restart() { fresh_ = true; }
    double Ratio() const { return ratio_; }

private:
    double target_ = 1;
    double smoothed_ = 0;
    double integral_ = 0;
    double ratio_ = 1;
    bool fresh_ = true;
};

struct KvrSoundRingFigures {
    uint64_t Written = 0;    // stereo pairs
    uint64_t Played = 0;     // pairs read out (silence not counted)
    uint64_t Dropped = 0;    // the oldest pairs thrown away by a full queue
    uint64_t Underruns = 0;  // reads that ran out
};

// The queue of 16-bit stereo pairs, guarded by a mutex (each side holds it
// for one copy). A read plays only once the queue has reached its start
// level, at the start and again after it ran dry, so one late frame does not
// become a run of short gaps; whatever a read cannot fill is silence. A
// write into a full queue drops the oldest pairs.
class KvrSoundRing {
public:
    // Empties the queue and sizes it (allocates); not while a reader runs.
    void Reset(size_t capacity, size_t startLevel);
    // Adds count pairs (interleaved left, right); the pairs dropped to make room.
    size_t Write(const int16_t* pairs, size_t count);
    // Fills out with count pairs; returns the pairs that came from the queue
    // (the rest of out is silence).
    size_t Read(int16_t* out, size_t count);
    // Empties the queue; reads wait for the start level again.
    void Clear();
    size_t Level() const;
    // False while reads wait for the start level.
    bool Playing() const;
    size_t Capacity() const { return capacity_; }
    KvrSoundRingFigures Figures() const;

private:
    mutable std::mutex lock_;
    std::vector<int16_t> data_;  // capacity_ pairs
    size_t capacity_ = 0;
    size_t start_ = 0;
    size_t head_ = 0;  // the oldest pair
    size_t level_ = 0;
    size_t startLevel_ = 0;
    bool playing_ = false;
    KvrSoundRingFigures figures_;
};

struct KvrSoundStreamFigures {
    KvrSoundRingFigures Ring;
    size_t Level = 0;   // pairs queued now
    size_t Target = 0;  // the level the rate control holds
    double MinRatio = 1, MaxRatio = 1;
    uint64_t RatioChanges = 0;  // given to the resampler
};

struct SpeexResamplerState_;

class KvrSoundStream {
public:
    KvrSoundStream() = default;
    ~KvrSoundStream();
    KvrSoundStream(const KvrSoundStream&) = delete;
    KvrSoundStream& operator=(const KvrSoundStream&) = delete;

    // Gets ready for a device that plays deviceRate pairs a second and takes
    // period pairs at a time: the queue's target is latencyMs less one period
    // (the device's own buffer), and never below two periods. False (with
    // the reason) when the resampler cannot be made. Not while the device plays.
    bool Open(uint32_t deviceRate, uint32_t period, uint32_t latencyMs, std::string& error);
    void Close();
    bool IsOpen() const { return resampler_ != nullptr; }

    // One frame of the machine's sound: frames stereo pairs at rate Hz.
    void Push(const int16_t* samples, uint32_t frames, uint32_t rate);
    // The device's side: frames pairs into out, silence where the queue has none.
    void Pull(int16_t* out, size_t frames) { ring_.Read(out, frames); }
    // For a device's callback: user is the stream.
    static void PullInto(void* user, int16_t* out, size_t frames);
    // Muted: the queue is emptied at once and pushes are dropped until unmuted.
    void SetMuted(bool muted);
    bool Muted() const { return muted_; }

    uint32_t DeviceRate() const { return deviceRate_; }
    KvrSoundStreamFigures Figures() const;

private:
    void ApplyRatio(double ratio);

    SpeexResamplerState_* resampler_ = nullptr;
    KvrSoundRing ring_;
    KvrRateControl control_;
    std::vector<int16_t> scratch_;  // one resampled piece
    uint32_t deviceRate_ = 0;
    uint32_t inRate_ = 0;
    uint32_t num_ = 0;    // speex's ratio numerator in use (0: none yet)
    double applied_ = 1;  // the ratio it stands for
    uint64_t ratioChanges_ = 0;
    bool muted_ = false;
    bool waiting_ = true;  // the queue was not playing at the last push
    double minRatio_ = 1, maxRatio_ = 1;
};
