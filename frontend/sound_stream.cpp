#include "frontend/sound_stream.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The level's smoothing per push, and the integral's gain: slow beside the
// proportional term, so the loop settles without swinging.
constexpr double kSmoothing = 1.0 / 8;
constexpr double kIntegralGain = 1.0 / 256;
// Speex's default quality: 80 dB of stop band and a pass band to 89% of the
// console's 16 kHz (its gaussian interpolation leaves little above that).
// The next one up costs a quarter more for 20 dB (bench/sound_stream_bench.cpp).
constexpr int kQuality = SPEEX_RESAMPLER_QUALITY_DEFAULT;
// The console's sample rate, until a push says otherwise.
constexpr uint32_t kFirstInputRate = 32000;
// Pairs resampled per call into the scratch buffer.
constexpr size_t kScratchPairs = 2048;
// The denominator of speex's ratio (input over output samples): a prime, so
// speex keeps it as it is, below 65,536, so speex's rescaling of its
// position when the ratio changes stays within 32 bits. A step of the
// numerator is about 0.002%.
constexpr uint32_t kRatioDenominator = 65521;
// A new ratio costs speex a rebuilt filter table: one closer than this to
// the ratio in use (0.01%, a sixth of a cent) is left for later.
constexpr double kRatioStep = 1e-4;

}  // namespace

// ---- rate control ----

void KvrRateControl::SetTarget(double frames) {
    target_ = frames >= 1 ? frames : 1;
    fresh_ = true;
}

double KvrRateControl::Update(double level) {
    if (!(level >= 0)) level = 0;
    if (fresh_) {
        smoothed_ = level;
        fresh_ = false;
    } else {
        smoothed_ += (level - smoothed_) * kSmoothing;
    }
    // +1 for an empty queue, 0 at the target, negative above it.
    const double error = (target_ - smoothed_) / target_;
    integral_ =
        std::clamp(integral_ + kIntegralGain * KVR_SOUND_NUDGE * error, -KVR_SOUND_NUDGE, KVR_SOUND_NUDGE);
    ratio_ = 1 + std::clamp(KVR_SOUND_NUDGE * error + integral_, -KVR_SOUND_NUDGE, KVR_SOUND_NUDGE);
    return ratio_;
}

// ---- the queue ----

void KvrSoundRing::Reset(size_t capacity, size_t startLevel) {
    std::lock_guard<std::mutex> hold(lock_);
    capacity_ = capacity;
    data_.assign(capacity * 2, 0);
    startLevel_ = std::min(startLevel, capacity);
    head_ = level_ = 0;
    playing_ = false;
    figures_ = {};
}

size_t KvrSoundRing::Write(const int16_t* pairs, size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    if (capacity_ == 0) return count;
    size_t dropped = 0;
    // More than the whole queue: only the newest pairs can stay.
    if (count > capacity_) {
        dropped = count - capacity_;
        pairs += 2 * dropped;
        count = capacity_;
    }
    if (level_ + count > capacity_) {
        const size_t old = level_ + count - capacity_;
        head_ = (head_ + old) % capacity_;
        level_ -= old;
        dropped += old;
    }
    size_t tail = (head_ + level_) % capacity_;
    for (size_t left = count; left > 0;) {
        const size_t n = std::min(left, capacity_ - tail);
        std::memcpy(&data_[2 * tail], pairs, n * 4);
        pairs += 2 * n;
        left -= n;
        tail = (tail + n) % capacity_;
    }
    level_ += count;
    figures_.Written += count;
    figures_.Dropped += dropped;
    return dropped;
}

size_t KvrSoundRing::Read(int16_t* out, size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!playing_ && level_ >= startLevel_ && level_ > 0) playing_ = true;
    size_t done = 0;
    if (playing_) {
        done = std::min(count, level_);
        for (size_t at = 0; at < done;) {
            const size_t n = std::min(done - at, capacity_ - head_);
            std::memcpy(out + 2 * at, &data_[2 * head_], n * 4);
            at += n;
            head_ = (head_ + n) % capacity_;
        }
        level_ -= done;
        figures_.Played += done;
        if (done < count) {
            figures_.Underruns++;
            playing_ = false;
        }
    }
    if (done < count) std::memset(out + 2 * done, 0, (count - done) * 4);
    return done;
}

void KvrSoundRing::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    head_ = level_ = 0;
    playing_ = false;
}

size_t KvrSoundRing::Level() const {
    std::lock_guard<std::mutex> hold(lock_);
    return level_;
}

bool KvrSoundRing::Playing() const {
    std::lock_guard<std::mutex> hold(lock_);
    return playing_;
}

KvrSoundRingFigures KvrSoundRing::Figures() const {
    std::lock_guard<std::mutex> hold(lock_);
    return figures_;
}

// ---- the stream ----

KvrSoundStream::~KvrSoundStream() { Close(); }

bool KvrSoundStream::Open(uint32_t deviceRate, uint32_t period, uint32_t latencyMs, std::string& error) {
    Close();
    if (deviceRate == 0 || period == 0) {
        error = "the sound device gave no rate or block size";
        return false;
    }
    int status = 0;
    resampler_ = speex_resampler_init(2, kFirstInputRate, deviceRate, kQuality, &status);
    if (!resampler_) {
        error = std::string("cannot make the resampler: ") + speex_resampler_strerror(status);
        return false;
    }
    deviceRate_ = deviceRate;
    inRate_ = kFirstInputRate;
    num_ = 0;
    const uint64_t latency = uint64_t{deviceRate} * latencyMs / 1000;
    const size_t target =
        static_cast<size_t>(std::max<uint64_t>(latency > period ? latency - period : 0, 2 * period));
    // Room for three targets: a device that stalls loses the oldest sound,
    // and the latency stays bounded.
    ring_.Reset(3 * target, target);
    control_ = KvrRateControl(static_cast<double>(target));
    scratch_.assign(kScratchPairs * 2, 0);
    muted_ = false;
    waiting_ = true;
    minRatio_ = maxRatio_ = 1;
    ratioChanges_ = 0;
    ApplyRatio(1);
    return true;
}

void KvrSoundStream::Close() {
    if (resampler_) speex_resampler_destroy(resampler_);
    resampler_ = nullptr;
}

void KvrSoundStream::PullInto(void* user, int16_t* out, size_t frames) {
    static_cast<KvrSoundStream*>(user)->Pull(out, frames);
}

void KvrSoundStream::ApplyRatio(double ratio) {
    if (num_ != 0 && std::fabs(ratio - applied_) < kRatioStep) return;
    applied_ = ratio;
    const double num = std::round(static_cast<double>(inRate_) * kRatioDenominator /
                                  (static_cast<double>(deviceRate_) * ratio));
    const uint32_t n = static_cast<uint32_t>(std::clamp(num, 1.0, 1e9));
    if (n == num_) return;
    num_ = n;
    ratioChanges_++;
    speex_resampler_set_rate_frac(resampler_, n, kRatioDenominator, inRate_, deviceRate_);
}

void KvrSoundStream::SetMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    if (!muted || !resampler_) return;
    // Silence now, not once the queue has drained; the next sound starts clean.
    ring_.Clear();
    speex_resampler_reset_mem(resampler_);
}

void KvrSoundStream::Push(const int16_t* samples, uint32_t frames, uint32_t rate) {
    if (!resampler_ || muted_ || !samples || frames == 0 || rate == 0 || rate > 1000000) return;
    if (rate != inRate_) {
        inRate_ = rate;
        num_ = 0;
    }
    // The level only means something while the device plays from the queue;
    // while it fills up to the start, the ratio stays as it was.
    if (ring_.Playing()) {
        if (waiting_) control_.Restart();
        waiting_ = false;
        const double ratio = control_.Update(static_cast<double>(ring_.Level()));
        minRatio_ = std::min(minRatio_, ratio);
        maxRatio_ = std::max(maxRatio_, ratio);
        ApplyRatio(ratio);
    } else {
        waiting_ = true;
        ApplyRatio(control_.Ratio());
    }
    while (frames > 0) {
        spx_uint32_t in = frames, out = kScratchPairs;
        speex_resampler_process_interleaved_int(resampler_, samples, &in, scratch_.data(), &out);
        if (out > 0) ring_.Write(scratch_.data(), out);
        if (in == 0 && out == 0) break;  // no progress: never loop on it
        samples += 2 * in;
        frames -= in;
    }
}

KvrSoundStreamFigures KvrSoundStream::Figures() const {
    KvrSoundStreamFigures f;
    f.Ring = ring_.Figures();
    f.Level = ring_.Level();
    f.Target = static_cast<size_t>(control_.Target());
    f.MinRatio = minRatio_;
    f.MaxRatio = maxRatio_;
    f.RatioChanges = ratioChanges_;
    return f;
}
