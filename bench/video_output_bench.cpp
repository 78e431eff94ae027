// The window's per-frame work outside the core: one picture copied and
// stretched into a video mode's rectangle; a full-screen shaded rectangle
// (the menus' background).
#include <benchmark/benchmark.h>

#include <vector>

#include "frontend/video_output.h"
#include "platform/headless/headless.h"

namespace {

void BM_ComposeFrame(benchmark::State& state) {
    std::vector<uint16_t> pixels(256 * 239);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint16_t>(i * 2654435761u >> 17);
    auto picture = platform::headless::CreateSurface(256, 239);
    auto back = platform::headless::CreateSurface(640, 480);
    const KvrPictureView view = {pixels.data(), 256, 239, 512};
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        KvrComposeFrame(view, 256, 224, *picture, *back, mode);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeFrame)->Arg(0)->Arg(1)->Arg(2);

void BM_ShadedRectFullScreen(benchmark::State& state) {
    auto back = platform::headless::CreateSurface(640, 480);
    const uint32_t corners[4] = {0xFFFFFFFF, 0xFF7F7F7F, 0xFF7F7F7F, 0xFF000000};
    for (auto _ : state) {
        platform::ShadedRect(*back, {0, 0, 640, 480}, corners);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ShadedRectFullScreen);

}  // namespace
