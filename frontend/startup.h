// The core start-up as a front end runs it: the machine's steps with the
// host's picture surface made in its place among them.
#pragma once
#include <memory>

#include "platform/platform.h"

// Creates the picture surface the host presents from (256 x 239).
using KvrSurfaceFactory = std::unique_ptr<platform::Surface> (*)(int width, int height);

// Runs the start-up steps in order; failures are reported through
// KvrHostMessage and the start-up goes on. Returns true when everything the
// machine needs exists (the caller decides what to do otherwise).
bool DoKorvixInit(KvrSurfaceFactory createSurface);

// The picture surface made by the start-up (null when it failed).
platform::Surface* KvrPictureSurface();
