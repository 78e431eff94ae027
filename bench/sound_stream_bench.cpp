// The window's sound stream: its cost per emulated frame (one frame of the
// console's 32 kHz sound resampled to 44.1 kHz, the rate control and the
// queue), the device thread's pull, and the resampler's parts (speex at a
// few qualities, and the cost of a ratio change, which rebuilds its filter).
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <vector>

#include "frontend/sound_stream.h"

namespace {

constexpr uint32_t kFramePairs = 533;  // one NTSC frame at 32 kHz (532.5 on average)

std::vector<int16_t> Tone(size_t pairs) {
    std::vector<int16_t> v(2 * pairs);
    for (size_t i = 0; i < pairs; i++)
        v[2 * i] = v[2 * i + 1] =
            static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.0863) + 3000 * std::sin(i * 0.731)));
    return v;
}

// One emulated frame through the stream as the window runs it: the push
// (rate control, resampling, the queue), with the device taking its blocks
// of 512 between pushes as a real one does (1.44 a frame on average), so the
// level swings and the ratio moves as it does in a run.
void BM_StreamFrame(benchmark::State& state) {
    KvrSoundStream s;
    std::string error;
    s.Open(44100, 512, KVR_SOUND_LATENCY_MS, error);
    const std::vector<int16_t> in = Tone(kFramePairs);
    std::vector<int16_t> out(2 * 512);
    double owed = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        s.Push(in.data(), kFramePairs, 32000);
        state.PauseTiming();
        for (owed += 44100 / 60.0988 * 1.001; owed >= 512; owed -= 512) s.Pull(out.data(), 512);
        frames++;
        state.ResumeTiming();
    }
    const KvrSoundStreamFigures f = s.Figures();
    state.counters["ratio_changes_per_frame"] =
        static_cast<double>(f.RatioChanges) / static_cast<double>(frames);
    state.counters["underruns"] = static_cast<double>(f.Ring.Underruns);
}
BENCHMARK(BM_StreamFrame)->Unit(benchmark::kMicrosecond);

// The device thread's side: one block of 512 pairs out of the queue.
void BM_DevicePull(benchmark::State& state) {
    KvrSoundRing ring;
    ring.Reset(8192, 0);
    const std::vector<int16_t> in = Tone(512);
    std::vector<int16_t> out(2 * 512);
    for (auto _ : state) {
        ring.Write(in.data(), 512);
        ring.Read(out.data(), 512);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DevicePull)->Unit(benchmark::kMicrosecond);

// Speex alone: one frame at a fixed ratio, by quality (the stream uses 4).
void BM_SpeexFrame(benchmark::State& state) {
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(2, 32000, 44100, static_cast<int>(state.range(0)), &err);
    const std::vector<int16_t> in = Tone(kFramePairs);
    std::vector<int16_t> out(2 * 1024);
    for (auto _ : state) {
        spx_uint32_t n = kFramePairs, m = 1024;
        speex_resampler_process_interleaved_int(st, in.data(), &n, out.data(), &m);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(st);
}
BENCHMARK(BM_SpeexFrame)->Arg(3)->Arg(4)->Arg(5)->Arg(7)->Unit(benchmark::kMicrosecond);

// A change of the ratio (the stream makes at most one a frame).
void BM_SpeexRatioChange(benchmark::State& state) {
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(2, 32000, 44100, static_cast<int>(state.range(0)), &err);
    uint32_t num = 47543;
    for (auto _ : state) {
        num ^= 1;
        speex_resampler_set_rate_frac(st, num, 65521, 32000, 44100);
    }
    speex_resampler_destroy(st);
}
BENCHMARK(BM_SpeexRatioChange)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
