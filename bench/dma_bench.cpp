// General DMA and HDMA throughput: a full 64 KiB transfer into the VRAM data
// port, a whole palette through the palette port, and one frame of HDMA on
// four channels with the usual patterns.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>

#include "audio/sound_cpu.h"
#include "audio/sound_unit.h"
#include "core/bus.h"
#include "core/cpu65c816.h"
#include "core/cpu_io.h"
#include "core/dma_engine.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

namespace {

// The core start-up, once, with a LoROM cartridge's tables.
void StartMachine() {
    static bool started;
    if (started) return;
    started = true;
    KvrTestStartMachine();
    std::memset(Memory.BlockIsRAM, 0, sizeof Memory.BlockIsRAM);
    std::memset(Memory.BlockIsROM, 0, sizeof Memory.BlockIsROM);
    Memory.KvrLayoutLoROM();
    KvrReset();
}

// Nothing but the transfer: no line events, no sound CPU, no rendering.
void Quiet() {
    CPU.Cycles = 0;
    CPU.NextEvent = INT32_MAX;
    IAPU.APUExecuting = 0;
    IPPU.RenderThisFrame = 0;
}

void Io(uint16_t address, uint8_t value) { KvrWriteIORegister(value, address); }

void BM_DMA64KiBToVRAM(benchmark::State& state) {
    StartMachine();
    for (uint32_t i = 0; i < 0x10000; i++) Memory.RAM[i] = static_cast<uint8_t>(i * 13 + 7);
    for (auto _ : state) {
        Quiet();
        KvrWriteBusRegister(0x80, 0x2115);  // step after the high byte
        KvrWriteBusRegister(0x00, 0x2116);
        KvrWriteBusRegister(0x00, 0x2117);
        Io(0x4300, 0x01);  // A to B, pattern 1: $2118, $2119
        Io(0x4301, 0x18);
        Io(0x4302, 0x00);
        Io(0x4303, 0x00);
        Io(0x4304, 0x7E);
        Io(0x4305, 0x00);  // count 0: 65536 bytes
        Io(0x4306, 0x00);
        Io(0x420B, 0x01);
        benchmark::DoNotOptimize(Memory.VRAM[0xFFFF]);
    }
    // The transfer must have landed: word 0 low and high, and the last word.
    if (Memory.VRAM[0] != Memory.RAM[0] || Memory.VRAM[1] != Memory.RAM[1] ||
        Memory.VRAM[0xFFFF] != Memory.RAM[0xFFFF])
        state.SkipWithError("VRAM does not hold the transferred bytes");
    state.SetBytesProcessed(state.iterations() * int64_t{0x10000});
}
BENCHMARK(BM_DMA64KiBToVRAM)->Unit(benchmark::kMicrosecond);

// The whole palette, each time with new colours (a changed colour does more
// work than an unchanged one).
void BM_DMAWholePalette(benchmark::State& state) {
    StartMachine();
    uint8_t seed = 0;
    for (auto _ : state) {
        Quiet();
        for (uint32_t i = 0; i < 512; i++) Memory.RAM[0x8000 + i] = static_cast<uint8_t>(i * 7 + seed);
        seed++;
        KvrWriteBusRegister(0x00, 0x2121);
        Io(0x4300, 0x00);  // A to B, pattern 0: $2122
        Io(0x4301, 0x22);
        Io(0x4302, 0x00);
        Io(0x4303, 0x80);
        Io(0x4304, 0x7E);
        Io(0x4305, 0x00);  // 512 bytes
        Io(0x4306, 0x02);
        Io(0x420B, 0x01);
        benchmark::DoNotOptimize(PPU.CGDATA[255]);
    }
    if (PPU.CGDATA[0] != ((Memory.RAM[0x8000] | (Memory.RAM[0x8001] << 8)) & 0x7FFF))
        state.SkipWithError("the palette does not hold the transferred colours");
    state.SetBytesProcessed(state.iterations() * int64_t{512});
}
BENCHMARK(BM_DMAWholePalette)->Unit(benchmark::kMicrosecond);

// One table of repeat entries covering 224 lines (two entries of 112).
uint32_t PutDirectTable(uint8_t* at, uint32_t unit, uint8_t seed) {
    uint32_t n = 0;
    for (int entry = 0; entry < 2; entry++) {
        at[n++] = 0x80 | 112;
        for (uint32_t i = 0; i < 112 * unit; i++) at[n++] = static_cast<uint8_t>(seed + i);
    }
    at[n++] = 0;
    return n;
}

void BM_HDMAFrame4Channels(benchmark::State& state) {
    StartMachine();
    uint8_t* ram = Memory.RAM;
    // Channel 0: BG1 horizontal scroll, pattern 2 ($210D twice), direct.
    PutDirectTable(ram + 0x1000, 2, 0x10);
    // Channel 1: colour math, pattern 0 ($2132), direct.
    PutDirectTable(ram + 0x2000, 1, 0x40);
    // Channel 2: window 1 edges, pattern 1 ($2126, $2127), indirect: the
    // table points at data elsewhere in the bank.
    {
        uint8_t* t = ram + 0x3000;
        uint32_t n = 0;
        for (int entry = 0; entry < 2; entry++) {
            t[n++] = 0x80 | 112;
            t[n++] = static_cast<uint8_t>(0x00);
            t[n++] = static_cast<uint8_t>(0x40 + entry);
        }
        t[n] = 0;
        for (uint32_t i = 0; i < 2 * 112 * 2; i++) ram[0x4000 + i] = static_cast<uint8_t>(i);
    }
    // Channel 3: palette, pattern 3 ($2121, $2121, $2122, $2122), direct.
    PutDirectTable(ram + 0x5000, 4, 0x80);

    struct Setup {
        uint8_t control, port;
        uint16_t table;
    };
    const Setup setups[4] = {
        {0x02, 0x0D, 0x1000}, {0x00, 0x32, 0x2000}, {0x41, 0x26, 0x3000}, {0x03, 0x21, 0x5000}};
    for (int c = 0; c < 4; c++) {
        const uint16_t r = static_cast<uint16_t>(0x4300 + 16 * c);
        Io(r + 0, setups[c].control);
        Io(r + 1, setups[c].port);
        Io(r + 2, static_cast<uint8_t>(setups[c].table));
        Io(r + 3, static_cast<uint8_t>(setups[c].table >> 8));
        Io(r + 4, 0x7E);
        Io(r + 7, 0x7E);
    }
    Settings.HDMADisabled = 0;
    Io(0x420C, 0x0F);

    for (auto _ : state) {
        Quiet();
        KvrStartHDMA();
        uint8_t mask = IPPU.HDMA;
        for (int line = 0; line < 224 && mask; line++) mask = KvrRunHDMALine(mask);
        benchmark::DoNotOptimize(mask);
        if (mask != 0x0F) {
            state.SkipWithError("a channel ended before the frame did");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 224);  // lines
}
BENCHMARK(BM_HDMAFrame4Channels)->Unit(benchmark::kMicrosecond);

}  // namespace
