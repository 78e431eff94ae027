#include "platform/headless/headless.h"

#include <vector>

namespace platform::headless {
namespace {

class MemorySurface final : public Surface {
public:
    MemorySurface(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height) {}
    uint16_t* Lock() override { return pixels_.data(); }
    void Unlock() override {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    int Pitch() const override { return width_ * 2; }

private:
    int width_, height_;
    std::vector<uint16_t> pixels_;
};

}  // namespace

std::unique_ptr<Surface> CreateSurface(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    return std::make_unique<MemorySurface>(width, height);
}

}  // namespace platform::headless
