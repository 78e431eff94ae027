// The SuperFX at its real rate on the heaviest plot demo of the corpus: a
// frame's worth of the chip's instructions alone, and whole machine frames
// with the chip starting that demo's job again every frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "chips/superfx.h"
#include "core/machine.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

// 8 bits per pixel, 192 lines, filled polygons: the most instructions per job.
const char* const kHeaviestDemo = "krom/CHIP/GSU/8BPP/FillPoly/256x192/GSU8BPP256x192FillPoly.sfc";

// The program's start: the main CPU stores it into R15 with LDX #entry; STX $301E.
bool FindEntry(uint16_t& entry) {
    const uint8_t* rom = Memory.ROM;
    for (uint32_t i = 0; i + 6 <= Memory.ImageSize; i++) {
        if (rom[i] == 0xA2 && rom[i + 3] == 0x8E && rom[i + 4] == 0x1E && rom[i + 5] == 0x30) {
            entry = static_cast<uint16_t>(rom[i + 1] | (rom[i + 2] << 8));
            return true;
        }
    }
    return false;
}

// Loads the demo and runs it until its program has been set up and run once.
bool LoadDemo(benchmark::State& state, uint16_t& entry) {
    const std::string path = KvrCorpusPath(kHeaviestDemo);
    if (path.empty()) {
        state.SkipWithError("the ROM corpus is absent");
        return false;
    }
    if (!KvrMachineStartup() || !KvrMachineLoadFile(path.c_str()) || !FindEntry(entry)) {
        state.SkipWithError("the demo does not load");
        return false;
    }
    for (int i = 0; i < 10; i++) KvrMachineRunFrame();
    return true;
}

void StartAt(uint16_t entry) {
    Memory.FillRAM[0x301E] = static_cast<uint8_t>(entry);
    Memory.FillRAM[0x301F] = static_cast<uint8_t>(entry >> 8);
    Memory.FillRAM[0x3030] |= SFX_FLAG_GO;
}

// One frame of the chip's 21.47 MHz clock (the master clock: H_Max cycles a
// line) at one instruction a cycle, the most the chip can do; the program is
// started again whenever it stops.
void BM_SuperFXFrameAtRealRate(benchmark::State& state) {
    uint16_t entry = 0;
    if (!LoadDemo(state, entry)) return;
    const uint32_t perFrame = static_cast<uint32_t>(Settings.H_Max) * 262;
    uint64_t instructions = 0, jobs = 0;
    for (auto _ : state) {
        uint32_t done = 0;
        while (done < perFrame) {
            StartAt(entry);
            const uint32_t ran = KvrSuperFXExecute(perFrame - done);
            if (!ran) {
                state.SkipWithError("the program does not start");
                return;
            }
            done += ran;
            jobs++;
        }
        instructions += done;
    }
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
    state.counters["instructions_per_frame"] = perFrame;
    state.counters["jobs_per_frame"] =
        benchmark::Counter(static_cast<double>(jobs) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SuperFXFrameAtRealRate)->Unit(benchmark::kMicrosecond);

// Whole frames of the demo (main CPU, DMA, picture) with the chip running
// its whole job again in each one, within its per-frame allowance.
void BM_SuperFXDemoFrame(benchmark::State& state) {
    uint16_t entry = 0;
    if (!LoadDemo(state, entry)) return;
    for (auto _ : state) {
        StartAt(entry);
        KvrMachineRunFrame();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SuperFXDemoFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
