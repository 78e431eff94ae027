// A program that changes the master brightness every few cycles: a general
// DMA of 64 KiB of brightness values into $2100, one after the other, on a
// 32 KiB cartridge run through the machine interface, frame by frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/machine.h"
#include "tests/test_support.h"

namespace {

// Fills $7E:0000-$FFFF with values 0-15 (display on, brightness varying),
// then repeats: channel 0, A to B, one register ($2100), 65536 bytes.
const uint8_t kProgram[] = {
    0x78, 0x18, 0xFB,        // $8000 SEI; CLC; XCE
    0xC2, 0x30,              // REP #$30
    0xA2, 0x00, 0x00,        // LDX #0
    0x8A,                    // $8008 TXA
    0x29, 0x0F, 0x0F,        // AND #$0F0F
    0x9F, 0x00, 0x00, 0x7E,  // STA $7E0000,X
    0xE8, 0xE8,              // INX; INX
    0xD0, 0xF4,              // BNE $8008
    0xE2, 0x20,              // SEP #$20
    0xA9, 0x00,              // LDA #0
    0x8D, 0x00, 0x43,        // STA $4300: A to B, one register
    0x8D, 0x01, 0x43,        // STA $4301: $2100
    0x8D, 0x05, 0x43,        // STA $4305
    0x8D, 0x06, 0x43,        // STA $4306: 65536 bytes
    0xA9, 0x7E,              // LDA #$7E
    0x8D, 0x04, 0x43,        // STA $4304
    0x9C, 0x02, 0x43,        // $8029 STZ $4302
    0x9C, 0x03, 0x43,        // STZ $4303
    0xA9, 0x01,              // LDA #1
    0x8D, 0x0B, 0x42,        // STA $420B
    0x80, 0xF3,              // BRA $8029
};

void BM_BrightnessDMAEveryFrame(benchmark::State& state) {
    if (!KvrMachineStartup()) {
        state.SkipWithError("no memory");
        return;
    }
    std::vector<uint8_t> image = KvrTestCartridge("BRIGHTNESS DMA", 0x20, 0x00);
    std::memcpy(image.data(), kProgram, sizeof kProgram);
    if (!KvrMachineLoadImage(image.data(), image.size(), "brightness.sfc")) {
        state.SkipWithError("the cartridge did not load");
        return;
    }
    for (int i = 0; i < 4; i++) KvrMachineRunFrame();
    for (auto _ : state) KvrMachineRunFrame();
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BrightnessDMAEveryFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
