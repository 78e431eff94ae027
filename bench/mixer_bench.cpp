// The sample mixer's cost per emulated frame (534 samples): every voice
// sounding with echo, FIR, noise and pitch modulation; and the silent case.
#include <benchmark/benchmark.h>

#include <cstring>

#include "audio/mixer.h"
#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/machine.h"

namespace {

constexpr uint32_t kSamplesPerFrame = 534;

void WriteDSP(uint8_t reg, uint8_t value) {
    KvrAPUWriteByte(reg, 0x00F2);
    KvrAPUWriteByte(value, 0x00F3);
}

// Eight blocks of a looping sample with all four filters at $1000, its
// directory entry at $0800, an echo line of 4 x 16 ms at $4000.
void StartMachine(bool sounding) {
    KvrMachineStartup();
    KvrResetSoundUnit();
    uint8_t* ram = IAPU.APURAM;
    for (int b = 0; b < 8; b++) {
        uint8_t* block = ram + 0x1000 + b * 9;
        block[0] = static_cast<uint8_t>((8 << 4) | ((b & 3) << 2) | (b == 7 ? 3 : 0));
        for (int i = 1; i < 9; i++) block[i] = static_cast<uint8_t>(0x17 * (b + i) + 0x31);
    }
    const uint8_t dir[4] = {0x00, 0x10, 0x12, 0x10};
    std::memcpy(ram + 0x0800, dir, 4);
    WriteDSP(APU_DIR, 0x08);
    WriteDSP(APU_ESA, 0x40);
    WriteDSP(APU_EDL, 0x04);
    const int8_t fir[8] = {0x40, 0x20, 0x10, 0x08, -0x08, 0x04, 0x02, 0x01};
    for (int i = 0; i < 8; i++) WriteDSP(static_cast<uint8_t>(i << 4 | 0x0F), static_cast<uint8_t>(fir[i]));
    WriteDSP(APU_EFB, 0x50);
    WriteDSP(APU_MVOL_LEFT, 0x60);
    WriteDSP(APU_MVOL_RIGHT, 0x60);
    WriteDSP(APU_EVOL_LEFT, 0x30);
    WriteDSP(APU_EVOL_RIGHT, 0x30);
    for (int v = 0; v < 8; v++) {
        const uint8_t base = static_cast<uint8_t>(v << 4);
        WriteDSP(base | APU_VOL_LEFT, 0x40);
        WriteDSP(base | APU_VOL_RIGHT, 0x38);
        WriteDSP(base | APU_P_LOW, static_cast<uint8_t>(0x40 * v));
        WriteDSP(base | APU_P_HIGH, static_cast<uint8_t>(0x08 + v));
        WriteDSP(base | APU_SRCN, 0);
        WriteDSP(base | APU_ADSR1, 0x8F);  // instant attack, sustain held
        WriteDSP(base | APU_ADSR2, 0xE0);
    }
    WriteDSP(APU_PMON, 0x0C);
    WriteDSP(APU_NON, 0x80);
    WriteDSP(APU_EON, 0xFF);
    WriteDSP(APU_FLG, 0x1C);  // echo writes on, not muted, noise rate 28
    if (sounding) WriteDSP(APU_KON, 0xFF);
    KvrMixerRun(64);
    KvrMixerEndFrame();
}

void RunFrames(benchmark::State& state) {
    for (auto _ : state) {
        KvrMixerRun(kSamplesPerFrame);
        KvrMixerEndFrame();
        benchmark::DoNotOptimize(KvrMixerFrameSamples()[0]);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MixerEightVoicesEchoNoise(benchmark::State& state) {
    StartMachine(true);
    RunFrames(state);
}
BENCHMARK(BM_MixerEightVoicesEchoNoise)->Unit(benchmark::kMicrosecond);

// Nothing keyed, echo writes off: the silent shortcut.
void BM_MixerSilent(benchmark::State& state) {
    StartMachine(false);
    WriteDSP(APU_FLG, 0x7C);
    RunFrames(state);
}
BENCHMARK(BM_MixerSilent)->Unit(benchmark::kMicrosecond);

}  // namespace
