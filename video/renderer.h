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
    uint8_t LatchedInterlace;   // $2133 bit 0 at the start of the frame
    uint8_t Field;              // the frame's field ($213F bit 7): its lines go to the odd rows
    uint8_t WeaveFields;        // the other field's rows still hold the previous field
    uint8_t DoubleWidthPixels;  // the frame is drawn into the 512-wide picture
    uint32_t RenderedScreenHeight;
    uint32_t RenderedScreenWidth;
    uint8_t PresentedWide;  // the last presented picture: wide or not, its lines
    uint32_t PresentedHeight;
    const uint8_t* XB;
    // The palette converted at each master brightness; ScreenColors is the
    // current level's. A level whose bit is set in StaleColourLevels misses
    // palette writes made at other levels and is rebuilt when selected.
    uint16_t ColourLevels[16][256];
    uint16_t StaleColourLevels;
    uint16_t* ScreenColors;
    uint32_t PreviousLine;
    uint32_t CurrentLine;
    // Main screen and sub-screen as colour math sees them (restricted to the
    // colour window); then the sub-screen and the main screen with their
    // own windows only, for high-resolution lines (built on demand when
    // AloneClipStale).
    ClipBands Clip[4];
    uint8_t AloneClipStale;
    // A frame with nothing written to the picture processor since the last
    // frame began drawing shows that frame's picture again: it is kept, not
    // drawn. PictureStale: something was written (or the settings, the
    // cartridge, the console changed) since that frame began; PictureWhole:
    // the picture holds that frame complete; ReusingPicture: this frame keeps it.
    uint8_t PictureStale;
    uint8_t PictureWhole;
    uint8_t ReusingPicture;
};

extern SIPPU IPPU;

// A register written, or state read with a side effect: the next frame is drawn.
inline void KvrPictureChanged() {
    IPPU.PictureStale = 1;
    IPPU.ReusingPicture = 0;
}
// The picture no longer holds a frame to keep (new settings, a reset, a load).
inline void KvrForgetPicture() {
    KvrPictureChanged();
    IPPU.PictureWhole = 0;
}

// Picture and depth buffers handed over by the start-up: the screens are
// drawn one dot per pixel (256 x 239); frames with high-resolution or
// interlaced lines are put together in the wide picture (512 x 478).
constexpr uint32_t KVR_SCREEN_WIDTH = 256;
constexpr uint32_t KVR_SCREEN_LINES = 239;
constexpr uint32_t KVR_WIDE_WIDTH = 512;
constexpr uint32_t KVR_WIDE_LINES = 478;
void KvrSetRenderBuffers(uint16_t* mainBuffer, uint16_t* subBuffer, uint8_t* depth, uint8_t* subDepth,
                         uint32_t linePitch, uint16_t* widePicture);

// The last presented picture, as handed to KvrHostEndFrame: the main buffer
// (256 wide) or the wide picture (512 wide, 224-239 or 448-478 lines).
struct KvrPicture {
    const uint16_t* Pixels;
    uint32_t Width;
    uint32_t Height;
    uint32_t Pitch;  // bytes per line
};
KvrPicture KvrPresentedPicture();

bool KvrGraphicsInit();
void KvrBeginScreenRefresh();
void KvrRecordLineState(uint8_t line);
void KvrFinishScreenRefresh();
void KvrRenderPendingLines();
void KvrFillDirectColourTable();
