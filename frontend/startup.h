// The core start-up: settings, memory, sound unit, picture surface and
// buffers, renderer tables.
#pragma once
#include <memory>

#include "platform/platform.h"

// Creates the picture surface the host presents from (256 x 239).
using KvrSurfaceFactory = std::unique_ptr<platform::Surface> (*)(int width, int height);

// Runs the start-up steps in order; failures are reported through
// KvrHostMessage and the start-up goes on. Returns true when every buffer
// exists (the caller decides what to do otherwise).
bool DoKorvixInit(KvrSurfaceFactory createSurface);

// The picture surface made by the start-up (null when it failed).
platform::Surface* KvrPictureSurface();
