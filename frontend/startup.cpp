/*
 * Lets the core start-up call back for the picture surface, which is made once and owned here.
 */
#include "frontend/startup.h"

#include "core/machine.h"

namespace {

std::unique_ptr<platform::Surface> gSurface;
KvrSurfaceFactory gFactory;

bool MakeSurface() {
    if (!gSurface && gFactory) gSurface = gFactory(KVR_PICTURE_MAX_WIDTH, KVR_PICTURE_MAX_LINES);
    return gSurface != nullptr;
}

}  // namespace

bool DoKorvixInit(KvrSurfaceFactory createSurface) {
    // Stored first, because MakeSurface takes no arguments.
    gFactory = createSurface;
    return KvrMachineStartup(MakeSurface);
}

platform::Surface* KvrPictureSurface() { return gSurface.get(); }
