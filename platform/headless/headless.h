// The headless backend: surfaces are plain buffers, there are no devices.
#pragma once
#include <memory>

#include "platform/platform.h"

namespace platform::headless {

std::unique_ptr<Surface> CreateSurface(int width, int height);

}  // namespace platform::headless
