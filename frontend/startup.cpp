#include "frontend/startup.h"

#include <new>

#include "audio/sound_unit.h"
#include "core/host_services.h"
#include "core/memory_map.h"
#include "core/settings.h"
#include "video/renderer.h"

namespace {

constexpr int kPixels = KVR_SCREEN_WIDTH * KVR_SCREEN_LINES;  // 61184
std::unique_ptr<platform::Surface> gSurface;
// Kept for the life of the process.
uint8_t* gDepth;
uint8_t* gSubDepth;
uint16_t* gMain;
uint16_t* gSub;

template <typename T>
T* Buffer(T*& slot) {
    if (!slot) slot = new (std::nothrow) T[kPixels]();
    return slot;
}

}  // namespace

bool DoKorvixInit(KvrSurfaceFactory createSurface) {
    KvrSetStartupSettings();

    KvrHostTrace("Before Korvix Init");
    bool ok = Memory.Init();
    if (!ok) KvrHostMessage(0, 0, "Out of Memory, Memory.Init()");
    KvrHostTrace("After Memory.Init()");

    if (!KvrInitAPU()) {
        ok = false;
        KvrHostMessage(0, 0, "Out of Memory, KvrInitAPU()");
    }
    KvrHostTrace("After KvrInitAPU()");

    if (!gSurface && createSurface) gSurface = createSurface(KVR_SCREEN_WIDTH, KVR_SCREEN_LINES);
    if (!gSurface) {
        ok = false;
        KvrHostMessage(0, 0, "Failed to create DirectDraw screen surface");
    }
    KvrHostTrace("After CreateSurface()");

    Buffer(gDepth);
    Buffer(gSubDepth);
    KvrHostTrace("After new zbuffer");
    Buffer(gMain);
    Buffer(gSub);
    KvrHostTrace("After new screen");

    const bool buffers = gDepth && gSubDepth && gMain && gSub;
    if (buffers) {
        KvrSetRenderBuffers(gMain, gSub, gDepth, gSubDepth, KVR_SCREEN_WIDTH * 2);
        KvrGraphicsInit();
    }
    KvrHostTrace("After KvrGraphicsInit()");
    if (!buffers) {
        ok = false;
        KvrHostMessage(0, 0, "Out of Memory. Allocationg GFX buffers.");
    }

    KvrSetSoundMute(true);
    return ok;
}

platform::Surface* KvrPictureSurface() { return gSurface.get(); }
