// 128 sprites of 16 and 32 pixels over a mode 1 frame: drawn in one batch,
// and a batch per line as when a program changes the palette on every line.
#include <benchmark/benchmark.h>

#include "core/bus.h"
#include "core/memory_map.h"
#include "tests/test_support.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

namespace {

void W(uint16_t address, uint8_t value) { KvrWriteBusRegister(value, address); }

void SetUpSprites() {
    // The benchmark library can enter the benchmark function several times for each argument, so
    // the machine starts once per process while registers, VRAM, palette and sprites are set up
    // afresh on each call.
    static bool started;
    if (!started) KvrTestStartMachine();
    started = true;
    KvrResetVideoRegisters();
    IPPU.RenderThisFrame = 1;
    // The fixed seed gives both arguments identical tile data, so their timings compare the same
    // picture.
    uint32_t seed = 777;
    for (uint32_t i = 0; i < KVR_VRAM_SIZE; i++) {
        seed = seed * 1103515245 + 12345;
        Memory.VRAM[i] = static_cast<uint8_t>(seed >> 16);
    }
    W(0x2121, 0);
    for (uint32_t i = 0; i < 256; i++) {
        W(0x2122, static_cast<uint8_t>(i * 7));
        W(0x2122, static_cast<uint8_t>(i >> 2));
    }
    W(0x2100, 0x80);
    W(0x2100, 0x0F);
    W(0x2101, 0x60);  // 16 and 32 at word 0
    W(0x2105, 0x01);
    W(0x2102, 0);
    W(0x2103, 0);
    // Four bytes per sprite: X, Y, tile, attributes. Sprite 5 gets X 145, Y 65, tile 10 and
    // attributes 0x1A (palette 5, priority 1); the modulo keeps Y below 200, within the 224 lines.
    for (uint32_t s = 0; s < 128; s++) {
        W(0x2104, static_cast<uint8_t>(s * 29));
        W(0x2104, static_cast<uint8_t>((s * 53) % 200));
        W(0x2104, static_cast<uint8_t>(s * 2));
        W(0x2104, static_cast<uint8_t>(((s & 7) << 1) | ((s & 3) << 4) | (s & 0xC0)));
    }
    // Must follow the 512 bytes above, which advance the address to the high table; there 0x88
    // also leaves bit 8 of X clear.
    for (uint32_t i = 0; i < 32; i++) W(0x2104, 0x88);  // every other sprite large
    W(0x212C, 0x10);
}

void BM_SpriteFrame(benchmark::State& state) {
    SetUpSprites();
    const bool perLine = state.range(0) != 0;
    auto frame = [perLine] {
        KvrBeginScreenRefresh();
        for (uint32_t l = 0; l < 224; l++) {
            KvrRecordLineState(static_cast<uint8_t>(l));
            if (perLine) KvrRenderPendingLines();
        }
        KvrRenderPendingLines();
        IPPU.PreviousLine = IPPU.CurrentLine;
    };
    // This first frame runs before timing starts.
    frame();
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(KvrPresentedPicture().Pixels[100 * 256 + 100]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpriteFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
