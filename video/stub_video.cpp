// Placeholder until the picture processor and the renderer land.
#include "video/ppu_registers.h"
#include "video/renderer.h"

// Holds the global video state and gives the video entry points bodies that draw nothing: register
// writes are dropped, reads return 0, and the main buffer handed in comes back unchanged.
SPPU PPU;
SIPPU IPPU;

namespace {
// Null until KvrSetRenderBuffers runs, and KvrMainPicture returns it as it is.
uint16_t* gMain;
uint32_t gPitch = 512;
}  // namespace

void KvrWritePPURegister(uint8_t, uint16_t) {}
uint8_t KvrReadPPURegister(uint16_t) { return 0; }
void KvrResetVideoRegisters() { PPU.ScreenHeight = 224; IPPU.RenderThisFrame = 1; IPPU.RenderedScreenHeight = 224; IPPU.RenderedScreenWidth = 256; }
void KvrRefreshColours() {}
void KvrFlushPendingLines() {}
void KvrSuperFXStartCheck() {}
// Keeps the pointer, not a copy, so the caller's buffer must outlive its use.
void KvrSetRenderBuffers(uint16_t* mainBuffer, uint16_t*, uint8_t*, uint8_t*, uint32_t linePitch) {
    gMain = mainBuffer;
    gPitch = linePitch;
}
const uint16_t* KvrMainPicture() { return gMain; }
uint32_t KvrPicturePitch() { return gPitch; }
// Allocates nothing, so KvrGraphicsRelease has nothing to free.
bool KvrGraphicsInit() { return true; }
void KvrGraphicsRelease() {}
void KvrBeginScreenRefresh() {}
void KvrRecordLineState(uint8_t) {}
void KvrFinishScreenRefresh() {}
void KvrRenderPendingLines() {}
void KvrFillDirectColourTable() {}
