// Emulated 65c816 instructions per second through the real frame loop: a
// mixed loop of loads, stores, ALU operations and branches running from RAM.
#include <benchmark/benchmark.h>

#include <cstring>

#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/cpu65c816.h"
#include "core/machine.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

namespace {

// Bank 0: RAM at $0000-$1FFF (the program runs there), ROM at $8000.
void MapMachine() {
    for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++) {
        Memory.Map[i] = Memory.WriteMap[i] = MARK_NONE;
        Memory.BlockIsRAM[i] = Memory.BlockIsROM[i] = 0;
        Memory.MemorySpeed[i] = 8;
    }
    for (uint32_t blk = 0; blk < 2; blk++) {
        Memory.Map[blk] = Memory.WriteMap[blk] = reinterpret_cast<uintptr_t>(Memory.RAM);
        Memory.BlockIsRAM[blk] = 1;
    }
    for (uint32_t blk = 8; blk < 16; blk++) {
        Memory.Map[blk] = reinterpret_cast<uintptr_t>(Memory.ROM) - 0x8000;
        Memory.BlockIsROM[blk] = 1;
    }
}

// Native mode, 8-bit A, 16-bit X/Y. Every pass of the loop is 30
// instructions and counts itself in Y.
const uint8_t kProgram[] = {
    0x18, 0xFB,        // $1000 CLC; XCE
    0xC2, 0x10,        // REP #$10
    0xE2, 0x20,        // SEP #$20
    0xA0, 0x00, 0x00,  // LDY #0
    // loop ($1009):
    0xA5, 0x10,        // LDA $10
    0x18,              // CLC
    0x69, 0x03,        // ADC #3
    0x85, 0x10,        // STA $10
    0xAD, 0x00, 0x01,  // LDA $0100
    0x49, 0x5A,        // EOR #$5A
    0x8D, 0x00, 0x01,  // STA $0100
    0xA2, 0x04, 0x00,  // LDX #4
    // inner ($101B):
    0xBD, 0x00, 0x02,  // LDA $0200,X
    0x29, 0x7F,        // AND #$7F
    0x9D, 0x00, 0x03,  // STA $0300,X
    0xCA,              // DEX
    0xD0, 0xF5,        // BNE inner
    0xC8,              // INY
    0x80, 0xE0,        // BRA loop
};
// Loop instructions: 8 before the inner loop, 5 x 4 inside, INY and BRA.
constexpr int kInstructionsPerPass = 8 + 5 * 4 + 2;

// The machine with the program loaded, one frame run to reach the loop.
bool StartMixedLoop() {
    if (!KvrMachineStartup()) return false;
    MapMachine();
    std::memset(Memory.RAM, 0, KVR_RAM_SIZE);
    std::memcpy(Memory.RAM + 0x1000, kProgram, sizeof kProgram);
    Memory.ROM[0x7FFC] = 0x00;
    Memory.ROM[0x7FFD] = 0x10;
    PPU.ScreenHeight = 224;
    PPU.HTimerPosition = static_cast<int16_t>(Settings.H_Max + 1);
    IAPU.APUExecuting = 0;  // the main CPU alone
    KvrInitCPUState();
    KvrMachineRunFrame();
    return true;
}

void BM_MixedLoopFromRAM(benchmark::State& state) {
    if (!StartMixedLoop()) {
        state.SkipWithError("no memory");
        return;
    }
    uint64_t passes = 0;
    for (auto _ : state) {
        const uint16_t before = Registers.YY;
        KvrMachineRunFrame();
        passes += static_cast<uint16_t>(Registers.YY - before);
    }
    state.counters["instructions"] = static_cast<double>(passes * kInstructionsPerPass);
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(passes * kInstructionsPerPass), benchmark::Counter::kIsRate);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixedLoopFromRAM)->Unit(benchmark::kMicrosecond);

// A fixed 200 frames in one round, for instruction counts under callgrind
// (--toggle-collect='KvrMachineRunFrame*'): "instructions" counts every
// emulated instruction of the collected frames, the first one's included.
void BM_MixedLoopFromRAMFixed(benchmark::State& state) {
    for (auto _ : state) {
        if (!StartMixedLoop()) {
            state.SkipWithError("no memory");
            return;
        }
        // Y counts the passes from the start (the set-up's five instructions
        // and the unfinished last pass are left out).
        uint64_t passes = Registers.YY;
        for (int frame = 0; frame < 200; frame++) {
            const uint16_t before = Registers.YY;
            KvrMachineRunFrame();
            passes += static_cast<uint16_t>(Registers.YY - before);
        }
        state.counters["instructions"] = static_cast<double>(passes * kInstructionsPerPass);
    }
}
BENCHMARK(BM_MixedLoopFromRAMFixed)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
