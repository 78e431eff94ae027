// Loading and identifying the largest image the loader takes (8 MiB), from
// a file, and the parts of it that scale with the image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sound_unit.h"
#include "core/machine.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "tests/test_support.h"
#include "video/renderer.h"

namespace {

// Times a complete load from disk, then the checksum, the de-interleaving and the map layout each
// on its own. All four go through StartMachine, which starts the core once per process. The load,
// de-interleave and layout benchmarks work on the global Memory without restoring it, so each
// begins with what ran before.
constexpr uint32_t kSize = 0x800000;

// The core start-up, once: settings, memory, sound unit and renderer.
void StartMachine() {
    static bool started;
    if (!started) KvrTestStartMachine();
    started = true;
}

std::vector<uint8_t> MakeImage() {
    std::vector<uint8_t> img(kSize);
    uint32_t x = 12345;
    // The fixed seed gives the same bytes on every run; the top byte is taken because the low bits
    // of such a generator repeat quickly.
    for (auto& b : img) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    uint8_t* h = img.data() + 0xFFC0;  // an extended HiROM header
    std::memset(h - 0x10, ' ', 6);
    std::memcpy(h, "LUMIVANE BENCH       ", 21);
    h[0x15] = 0x35;
    h[0x16] = 0x02;
    h[0x17] = 0x0D;
    h[0x18] = 0x03;
    h[0x19] = 0x01;
    h[0x1A] = 0x33;
    // High byte of the reset vector at $FFFD, so the start address is $80xx; the low byte stays
    // pseudo-random.
    h[0x3D] = 0x80;
    return img;
}

struct TempImage {
    std::string path;
    TempImage() {
        path = "/tmp/lumivane_loader_bench_" + std::to_string(getpid()) + ".smc";
        const auto img = MakeImage();
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(img.data(), 1, img.size(), f);
            std::fclose(f);
        }
    }
    ~TempImage() { std::remove(path.c_str()); }
};

void BM_LoadROM8MiB(benchmark::State& state) {
    StartMachine();
    // Static because the library may call this function several times while settling the iteration
    // count: the file is written once and removed at exit.
    static TempImage image;
    for (auto _ : state) {
        if (!KvrMachineLoadFile(image.path.c_str())) {
            state.SkipWithError("image did not load");
            break;
        }
        benchmark::DoNotOptimize(Memory.ImageChecksum);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kSize});
}
BENCHMARK(BM_LoadROM8MiB)->Unit(benchmark::kMillisecond);

void BM_ImageChecksum8MiB(benchmark::State& state) {
    StartMachine();
    const auto img = MakeImage();
    for (auto _ : state) benchmark::DoNotOptimize(KvrImageChecksum(img.data(), kSize));
    state.SetBytesProcessed(state.iterations() * int64_t{kSize});
}
BENCHMARK(BM_ImageChecksum8MiB)->Unit(benchmark::kMillisecond);

void BM_Deinterleave4MiB(benchmark::State& state) {
    StartMachine();
    // The data is not reloaded between passes, so each pass takes the first 4 MiB as the previous
    // one left them.
    for (auto _ : state) KvrDeinterleave(Memory.ROM, 0x400000, false);
}
BENCHMARK(BM_Deinterleave4MiB)->Unit(benchmark::kMillisecond);

void BM_LayoutHiROM(benchmark::State& state) {
    StartMachine();
    for (auto _ : state) Memory.KvrLayoutHiROM();
}
BENCHMARK(BM_LayoutHiROM)->Unit(benchmark::kMicrosecond);

}  // namespace
