// One 224-line frame of mode 1: three backgrounds, 64 sprites and colour
// math (BG1 and sprites added to a sub-screen BG2, backdrop halved); the
// same scene in mode 5, interlaced; pseudo-high-resolution lines drawn one
// by one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "audio/sound_unit.h"
#include "core/bus.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"
#include "video/ppu_registers.h"
#include "video/render_context.h"
#include "video/renderer.h"

namespace {

// The core start-up without a front end: memory, picture buffers, tables.
void StartMachine() {
    static bool started;
    if (!started) KvrTestStartMachine();
    started = true;
}

void W(uint16_t address, uint8_t value) { KvrWriteBusRegister(value, address); }

void SetUpScene(bool math) {
    StartMachine();
    KvrResetVideoRegisters();
    IPPU.RenderThisFrame = 1;
    // Pseudo-random tile data everywhere, so that tiles are rarely blank.
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < KVR_VRAM_SIZE; i++) {
        seed = seed * 1103515245 + 12345;
        Memory.VRAM[i] = static_cast<uint8_t>(seed >> 16);
    }
    // Maps at words $6000, $6800, $7000 (32x32), entries with mixed flips,
    // palettes and priorities.
    for (uint32_t m = 0; m < 3; m++) {
        for (uint32_t i = 0; i < 1024; i++) {
            seed = seed * 1103515245 + 12345;
            const uint16_t e = static_cast<uint16_t>((seed >> 8) & 0xFFFF);
            const uint32_t a = (0x6000 + m * 0x800 + i) * 2;
            Memory.VRAM[a] = static_cast<uint8_t>(e);
            Memory.VRAM[a + 1] = static_cast<uint8_t>(e >> 8);
        }
    }
    for (int d = 0; d < 3; d++) std::memset(IPPU.TileCached[d], 0, 4096 >> d);
    W(0x2121, 0);
    for (uint32_t i = 0; i < 256; i++) {
        const uint16_t c = static_cast<uint16_t>(i * 131);
        W(0x2122, static_cast<uint8_t>(c));
        W(0x2122, static_cast<uint8_t>(c >> 8 & 0x7F));
    }
    W(0x2100, 0x80);
    W(0x2100, 0x0F);
    W(0x2101, 0x02);  // sprites 8/16 at word $4000
    W(0x2105, 0x09);  // mode 1, BG3 priority
    W(0x2107, 0x60);
    W(0x2108, 0x68);
    W(0x2109, 0x70);
    W(0x210B, 0x10);
    W(0x210C, 0x02);
    // 64 sprites spread over the screen, half of them large.
    W(0x2102, 0);
    W(0x2103, 0);
    for (uint32_t s = 0; s < 128; s++) {
        const bool shown = s < 64;
        W(0x2104, static_cast<uint8_t>((s * 37) & 0xFF));
        W(0x2104, shown ? static_cast<uint8_t>((s * 53) % 208) : 0xF0);
        W(0x2104, static_cast<uint8_t>(s * 3));
        W(0x2104, static_cast<uint8_t>(((s & 7) << 1) | ((s & 3) << 4) | ((s & 1) << 6)));
    }
    for (uint32_t i = 0; i < 32; i++) W(0x2104, i < 8 ? 0xAA : 0x00);
    W(0x212C, 0x15);  // BG1, BG3, sprites on the main screen
    W(0x212D, 0x02);  // BG2 on the sub-screen
    if (math) {
        W(0x2130, 0x02);
        W(0x2131, 0x71);  // add, halved, on BG1, sprites and backdrop
        W(0x2132, 0xE4);
    }
}

void DrawFrame() {
    KvrBeginScreenRefresh();
    for (uint32_t l = 0; l < 224; l++) {
        PPU.Layer[0].ScrollH = static_cast<uint16_t>(l / 8);  // a gentle wave, constant per tile row
        KvrRecordLineState(static_cast<uint8_t>(l));
    }
    KvrRenderPendingLines();
    IPPU.PreviousLine = IPPU.CurrentLine;
}

void BM_Mode1Frame(benchmark::State& state) {
    SetUpScene(state.range(0) != 0);
    DrawFrame();  // fill the tile cache
    for (auto _ : state) {
        DrawFrame();
        benchmark::DoNotOptimize(KvrPresentedPicture().Pixels[100 * 256 + 100]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mode1Frame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same scene in mode 5, interlaced: both backgrounds and the sprites on
// both screens, one field of a 512 x 448 picture; with colour math (Arg 1)
// the sub-screen pixels take the math of the main-screen pixels before them.
void BM_Mode5InterlacedField(benchmark::State& state) {
    SetUpScene(state.range(0) != 0);
    W(0x2105, 0x05);
    W(0x2133, 0x01);
    W(0x212C, 0x13);
    W(0x212D, 0x13);
    DrawFrame();
    for (auto _ : state) {
        DrawFrame();
        benchmark::DoNotOptimize(KvrPresentedPicture().Pixels[100 * 512 + 100]);
    }
    W(0x2133, 0x00);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mode5InterlacedField)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Pseudo-high-resolution in mode 1: BG1 on the main screen, BG2 on the
// sub-screen, halved addition on BG1 and the backdrop; every line its own
// batch, as when a program changes the palette on every line.
void BM_PseudoHiResLines(benchmark::State& state) {
    SetUpScene(true);
    W(0x2133, 0x08);
    W(0x212C, 0x01);
    W(0x212D, 0x02);
    W(0x2131, 0x61);
    auto frame = [] {
        KvrBeginScreenRefresh();
        for (uint32_t l = 0; l < 224; l++) {
            KvrRecordLineState(static_cast<uint8_t>(l));
            KvrRenderPendingLines();
        }
    };
    frame();
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(KvrPresentedPicture().Pixels[100 * 512 + 100]);
    }
    W(0x2133, 0x00);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PseudoHiResLines)->Unit(benchmark::kMicrosecond);

}  // namespace
