/*
 * Keeps surfaces and the window wholly in memory, so drawing and event handling run without a
 * display. Both surface makers and the window's constructor go through CreateSurfaceWithPitch,
 * where the size checks live. Events leave the queue in the order they were pushed, and a flip
 * just raises a counter. Give the window a size and pitch those checks accept, because
 * BackBuffer() dereferences the resulting pointer.
 */
#include "platform/headless/headless.h"

#include <algorithm>
#include <vector>

namespace platform::headless {
namespace {

class MemorySurface final : public Surface {
public:
    MemorySurface(int width, int height, int pitch)
        : width_(width), height_(height), pitch_(pitch), bytes_(static_cast<size_t>(pitch) * height) {}
    uint16_t* Lock() override { return reinterpret_cast<uint16_t*>(bytes_.data()); }
    void Unlock() override {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    int Pitch() const override { return pitch_; }

private:
    int width_, height_, pitch_;
    std::vector<uint8_t> bytes_;  // new[] alignment; an even pitch keeps every line aligned
};

}  // namespace

std::unique_ptr<Surface> CreateSurfaceWithPitch(int width, int height, int pitch) {
    // The caps keep width * 2 far from int overflow and bound the buffer at 65536 x 16384 bytes, 1
    // GiB.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    if (pitch < width * 2 || pitch % 2 || pitch > 65536) return nullptr;
    return std::make_unique<MemorySurface>(width, height, pitch);
}

std::unique_ptr<Surface> CreateSurface(int width, int height) {
    return CreateSurfaceWithPitch(width, height, width * 2);
}

MemoryWindow::MemoryWindow(const WindowOptions& options, int pitch)
    : back_(CreateSurfaceWithPitch(options.Width, options.Height, pitch ? pitch : options.Width * 2)),
      fullscreen_(options.Fullscreen) {}

bool MemoryWindow::Flip() {
    flips_++;
    return true;
}

bool MemoryWindow::NextEvent(Event& event) {
    if (events_.empty()) return false;
    event = events_.front();
    events_.pop_front();
    return true;
}

// Searches without removing, so events ahead of the quit still reach NextEvent.
bool MemoryWindow::QuitWaiting() {
    return std::any_of(events_.begin(), events_.end(),
                       [](const Event& e) { return e.Type == EventType::Quit; });
}

bool MemoryWindow::SetFullscreen(bool on) {
    fullscreen_ = on;
    return true;
}

}  // namespace platform::headless
