// Our small platform layer: picture surfaces and the clock. Backends:
// headless/ (memory only) and, for the window front end, sdl/.
#pragma once
#include <cstdint>
#include <memory>

namespace platform {

// A 16-bit 5-5-5 picture surface.
class Surface {
public:
    virtual ~Surface() = default;
    virtual uint16_t* Lock() = 0;  // pixels, or null when the surface is lost
    virtual void Unlock() = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int Pitch() const = 0;  // bytes per line
};

// Milliseconds from a monotonic clock.
uint32_t Ticks();

}  // namespace platform
