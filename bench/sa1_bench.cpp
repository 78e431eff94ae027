// One frame of an SA-1 cartridge with the SA-1 running flat out: the main
// CPU starts it and spins, the SA-1 loops over its multiplier and I-RAM.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "chips/sa1.h"
#include "core/machine.h"
#include "core/settings.h"
#include "tests/test_support.h"

namespace {

const uint8_t kMainProgram[] = {
    0xA9, 0x00, 0x8D, 0x03, 0x22,  // LDA #$00; STA $2203 (SA-1 reset vector $9000)
    0xA9, 0x90, 0x8D, 0x04, 0x22,  // LDA #$90; STA $2204
    0x9C, 0x00, 0x22,              // STZ $2200: start the SA-1
    0x80, 0xFE,                    // BRA * (not an idle loop: it never skips)
};

// Native mode, 16-bit registers; every pass of the loop is 9 instructions
// and counts itself in Y.
const uint8_t kSA1Program[] = {
    0x18, 0xFB,        // CLC; XCE
    0xC2, 0x30,        // REP #$30
    0xA0, 0x00, 0x00,  // LDY #0
    0x9C, 0x50, 0x22,  // STZ $2250 (multiply)
    // loop:
    0xA5, 0x10,        // LDA $10 (I-RAM)
    0x8D, 0x51, 0x22,  // STA $2251: operand 1
    0xA9, 0x23, 0x01,  // LDA #$0123
    0x8D, 0x53, 0x22,  // STA $2253: operand 2, multiply
    0xAD, 0x06, 0x23,  // LDA $2306: the product's low word
    0x85, 0x10,        // STA $10
    0xE6, 0x12,        // INC $12
    0xC8,              // INY
    0x80, 0xEB,        // BRA loop
};
constexpr int kInstructionsPerPass = 9;

void BM_SA1FrameFlatOut(benchmark::State& state) {
    if (!KvrMachineStartup()) {
        state.SkipWithError("no memory");
        return;
    }
    std::vector<uint8_t> image = KvrTestCartridge("SA1 BENCH", 0x23, 0x35);
    std::memcpy(image.data(), kMainProgram, sizeof kMainProgram);
    std::memcpy(image.data() + 0x1000, kSA1Program, sizeof kSA1Program);
    if (!KvrMachineLoadImage(image.data(), image.size(), "sa1.sfc") || !Settings.SA1Enabled) {
        state.SkipWithError("the SA-1 cartridge did not load");
        return;
    }
    KvrMachineRunFrame();
    if (!SA1.SA1Executing) {
        state.SkipWithError("the SA-1 did not start");
        return;
    }
    uint64_t passes = 0;
    for (auto _ : state) {
        const uint16_t before = SA1Registers.YY;
        KvrMachineRunFrame();
        passes += static_cast<uint16_t>(SA1Registers.YY - before);
    }
    state.counters["SA-1 instructions/s"] =
        benchmark::Counter(static_cast<double>(passes * kInstructionsPerPass), benchmark::Counter::kIsRate);
    state.counters["SA-1 instructions/frame"] =
        benchmark::Counter(static_cast<double>(passes * kInstructionsPerPass) / state.iterations());
}
BENCHMARK(BM_SA1FrameFlatOut)->Unit(benchmark::kMicrosecond);

}  // namespace
