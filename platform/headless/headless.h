// The headless backend: surfaces are plain buffers, the window is a back
// buffer in memory with an event queue the caller fills, there are no input
// devices and no fonts.
#pragma once
#include <deque>
#include <memory>

#include "platform/platform.h"

namespace platform::headless {

// A surface of width x height, lines width x 2 bytes apart.
std::unique_ptr<Surface> CreateSurface(int width, int height);
// The same with lines pitch bytes apart (even, at least width x 2): the bytes
// past each line's pixels are not part of the picture.
std::unique_ptr<Surface> CreateSurfaceWithPitch(int width, int height, int pitch);

class MemoryWindow final : public Window {
public:
    explicit MemoryWindow(const WindowOptions& options = {}, int pitch = 0);
    Surface& BackBuffer() override { return *back_; }
    bool Flip() override;
    bool NextEvent(Event& event) override;
    bool QuitWaiting() override;
    bool SetFullscreen(bool on) override;
    bool IsFullscreen() const override { return fullscreen_; }

    void Push(const Event& event) { events_.push_back(event); }
    int Flips() const { return flips_; }

private:
    std::unique_ptr<Surface> back_;
    std::deque<Event> events_;
    int flips_ = 0;
    bool fullscreen_;
};

}  // namespace platform::headless
