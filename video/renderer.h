// The line-batched renderer: frame cycle, per-line capture, batches.
#pragma once
#include <cstdint>

struct ClipBands {
    uint32_t Count[6];
    uint32_t Left[6][6];
    uint32_t Right[6][6];
};

struct SIPPU {
    uint8_t ColorsChanged;
    uint8_t HDMA;
    uint8_t HDMAStarted;
    uint8_t MaxBrightness;
    uint8_t OBJChanged;
    uint8_t RenderThisFrame;
    uint8_t DirectColourStale;
    uint32_t SkippedFrames;
    uint32_t FrameSkip;
    uint8_t* TileCache[3];
    uint8_t* TileCached[3];
    uint8_t FirstVRAMRead;
    uint8_t LatchedInterlace;
    uint8_t DoubleWidthPixels;
    uint32_t RenderedScreenHeight;
    uint32_t RenderedScreenWidth;
    uint32_t PresentedHeight;  // lines of the last presented picture (1-239)
    uint32_t Red[256];
    uint32_t Green[256];
    uint32_t Blue[256];
    const uint8_t* XB;
    uint16_t ScreenColors[256];
    uint32_t PreviousLine;
    uint32_t CurrentLine;
    ClipBands Clip[2];
};

extern SIPPU IPPU;

// Picture and depth buffers handed over by the start-up (256 x 239).
constexpr uint32_t KVR_SCREEN_WIDTH = 256;
constexpr uint32_t KVR_SCREEN_LINES = 239;
void KvrSetRenderBuffers(uint16_t* mainBuffer, uint16_t* subBuffer, uint8_t* depth, uint8_t* subDepth,
                         uint32_t linePitch);
// The finished picture (main screen), as handed to KvrHostEndFrame.
const uint16_t* KvrMainPicture();
uint32_t KvrPicturePitch();  // bytes per line

bool KvrGraphicsInit();
void KvrBeginScreenRefresh();
void KvrRecordLineState(uint8_t line);
void KvrFinishScreenRefresh();
void KvrRenderPendingLines();
void KvrFillDirectColourTable();
