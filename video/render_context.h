// Internal state of the line-batched renderer: the render record, the layer
// record and the drawers' entry points. Only video/ includes this.
#pragma once
#include <cstdint>

#include "core/memory_map.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

struct LineScroll {
    struct {
        uint16_t H;
        uint16_t V;  // register value plus one
    } BG[4];
};

struct LineMatrix {
    int16_t MatrixA, MatrixB, MatrixC, MatrixD;
    int16_t CentreX, CentreY;
};

using KvrPlotTileFn = void (*)(uint32_t entry, uint32_t offset, uint32_t startLine, uint32_t lineCount);
// Whole tiles side by side: the entries with KVR_RUN_PRIORITY set where
// the entry they were taken from has priority (depth1, else depth0).
constexpr uint32_t KVR_RUN_PRIORITY = 0x10000;
using KvrPlotTileRunFn = void (*)(const uint32_t* tiles, uint32_t count, uint32_t offset, uint32_t startLine,
                                  uint32_t lineCount, uint8_t depth0, uint8_t depth1);
using KvrPlotClippedFn = void (*)(uint32_t entry, uint32_t offset, uint32_t startPixel, uint32_t width,
                                  uint32_t startLine, uint32_t lineCount);
// count whole tiles side by side from offset on with the pen's depths, the
// entries entry, entry + step, ... (a sprite's tile row).
using KvrPlotTileLineFn = void (*)(uint32_t entry, int32_t step, uint32_t count, uint32_t offset,
                                   uint32_t startLine, uint32_t lineCount);

struct SRenderContext {
    uint16_t* MainBuffer;
    uint16_t* SubBuffer;
    uint16_t* Wide;  // the 512-wide picture
    uint32_t LinePitch;
    uint32_t SurfacePitch;
    uint32_t PixelsPerLine;
    uint32_t PixelsPerLineDouble;
    uint16_t* Out;
    uint8_t* OutDepth;
    const uint16_t* Palette;
    uint8_t* Depth;
    uint8_t* SubDepth;
    int32_t SubDepthOffset;
    uint8_t TestDepth;
    uint8_t WriteDepth;
    uint32_t FixedPixel;
    uint8_t MainLayers, SubLayers, MathControl, MathSelect;
    // The batch's lines are high-resolution: the sub-screen shows in the
    // even columns, the main screen in the odd ones.
    uint8_t HiRes;
    // Which columns of the 512-pixel space a mode 5/6 background gives the
    // screen being drawn: 1 (odd) on the main screen, 0 (even) on the sub.
    uint8_t HiResPhase;
    // The drawers write each pixel's colour-math flag (its layer's $2131 bit,
    // for sprites only palettes 4-7) instead of its colour.
    uint8_t FlagPass;
    LineScroll Lines[240];
    LineMatrix Matrices[240];
    uint32_t FirstLine, LastLine;
    const ClipBands* ActiveBands;
    KvrPlotTileFn PlotTile;
    KvrPlotTileRunFn PlotTileRun;
    KvrPlotTileLineFn PlotTileLine;
    KvrPlotClippedFn PlotClippedTile;
    KvrPlotClippedFn PlotMosaicBlock;
    // The same shapes for a 16-pixel-wide mode 5/6 tile, of which one screen
    // shows every other column (HiResPhase).
    KvrPlotTileFn PlotHiResTile;
    KvrPlotTileRunFn PlotHiResTileRun;
    KvrPlotClippedFn PlotHiResClippedTile;
    KvrPlotClippedFn PlotHiResMosaicBlock;
    int32_t OBJOrder[129];
    int32_t OBJHeight[128];
    int32_t OBJWidth[128];
    int32_t OBJTop[128];
    int32_t OBJListFirst;  // what the list was built for besides OAM
    int32_t OBJListHeight;
    uint8_t OBJListInterlace;  // heights are lines: half the sprite's rows with OBJ interlace
    // Lines where the console's per-line limits drop sprites: bit 0 set on
    // such a line, bit 6 more than 32 sprites in range, bit 7 more than 34
    // slivers. On those lines OBJSlivers[line][n] is how many of sprite n's
    // visible 8-pixel slivers (from the left) are drawn.
    uint8_t OBJLineLimits[240];
    uint8_t OBJSlivers[240][128];
    uint8_t OBJLimitedLines;  // some line of the list is limited
    uint32_t Mode7PixelMask;
};

struct SLayerContext {
    uint32_t BitsPerPixel;
    uint32_t TileByteShift;
    uint32_t TileDataBase;
    uint32_t UpperNameOffset;
    uint32_t PaletteBase;
    uint32_t PaletteSizeShift;
    uint32_t PaletteFieldMask;
    uint8_t* Cache;
    uint8_t* CacheFlags;
    uint8_t DirectColour;
    // Bytes of the cached tile from one picture line to the next in the
    // high-resolution plotters: 8, or 16 when an interlaced field shows
    // every other row.
    uint32_t RowStep;
};

extern SRenderContext RenderContext;
extern SLayerContext LayerContext;

// Colour-math flags written as colours by the flag pass: 0s, then 1s.
extern const uint16_t (&KvrFlagColours)[2][256];

// Direct-colour map: 8 rows of 256 picture colours.
extern uint16_t KvrDirectColourMap[8][256];

// Bit-plane expansion (tiles.cpp).
void KvrBuildBitplaneTables();
// The layer record's fields that follow from the tile depth (2, 4 or 8 bits):
// tile size, palette addressing and the cache of that depth.
void KvrSetLayerDepth(uint32_t bitsPerPixel);
uint8_t KvrDecodeTile(uint8_t* cachedTile, uint32_t address);
void KvrSelectPlotters(bool plain);

// The four colour-math rules (beside plain writing), for the drawers that write pixels themselves.
enum KvrMathRule { KVR_MATH_ADD = 0, KVR_MATH_ADD_HALF = 1, KVR_MATH_SUB = 2, KVR_MATH_SUB_HALF = 3 };
inline KvrMathRule KvrMathRuleOf(uint8_t mathSelect) {
    return static_cast<KvrMathRule>(((mathSelect >> 7) & 1) * 2 + ((mathSelect >> 6) & 1));
}

// Layer drawers.
void KvrDrawBackgroundLayer(uint32_t mode, uint32_t layer, uint8_t depth0, uint8_t depth1);
void KvrDrawMosaicBackground(uint32_t mode, uint32_t layer, uint8_t depth0, uint8_t depth1);
void KvrDrawOffsetPerTileBackground(uint32_t mode, uint32_t layer, uint8_t depth0, uint8_t depth1);
// Mode 7: plain (math < 0) or one of the colour-math rules.
void KvrDrawMode7(uint16_t* target, uint32_t layer);
void KvrDrawMode7Math(uint16_t* target, uint32_t layer, KvrMathRule rule);
// The flag pass's Mode 7 layer: every drawn pixel gets the flag.
void KvrDrawMode7Flags(uint16_t* target, uint32_t layer, bool math);
void KvrPrepareSprites();
// The per-line sprite limits of a displayed line: $213E's flags for the frame.
void KvrEvaluateSpriteLine(uint8_t line);
// The list must be rebuilt: OAM, the first sprite or the screen height changed.
bool KvrSpriteListStale();
void KvrDrawSprites(bool mathAllowed, uint8_t depthBase);
void KvrBuildClipBands();
// IPPU.Clip[2] and [3]: the sub-screen's and the main screen's own windows,
// without the colour window.
void KvrBuildAloneClipBands();
void KvrRenderLayers(uint16_t* target, bool sub, bool plainOnly, uint8_t depthBase);

// Colour combination shared by plotters, Mode 7 and the backdrop, on packed
// 5-5-5 values, exact per component (sums saturate at 31, differences clamp
// at 0).
inline uint16_t KvrCombineAdd(uint32_t c, uint32_t b) {
    c &= 0x7FFF;
    b &= 0x7FFF;
    // Carries out of each component: the sum with the low bits' parity taken
    // out, so that a carry rippling into a component that sums to exactly 31
    // is not taken for that component's own overflow.
    const uint32_t sum = c + b;
    const uint32_t carry = (sum - ((c ^ b) & 0x0421)) & 0x8420;
    return static_cast<uint16_t>((sum - carry) | (carry - (carry >> 5)));
}
inline uint16_t KvrCombineAddHalf(uint32_t c, uint32_t b) {
    return static_cast<uint16_t>((((c & 0x7BDE) + (b & 0x7BDE)) >> 1) + (c & b & 0x0421));
}
inline uint16_t KvrCombineSub(uint32_t c, uint32_t b) {
    // Red and blue with guard bits 15 and 5, green with guard bit 10.
    const uint32_t d1 = ((c & 0x7C1F) | 0x8020) - (b & 0x7C1F);
    const uint32_t m1 = d1 & 0x8020;
    const uint32_t d2 = ((c & 0x03E0) | 0x0400) - (b & 0x03E0);
    const uint32_t m2 = d2 & 0x0400;
    return static_cast<uint16_t>((d1 & (m1 - (m1 >> 5))) | (d2 & (m2 - (m2 >> 5))));
}
inline uint16_t KvrCombineSubHalf(uint32_t c, uint32_t b) {
    return static_cast<uint16_t>((KvrCombineSub(c, b) >> 1) & 0x3DEF);
}
// Rule R on colour c and operand b.
template <KvrMathRule R>
inline uint16_t KvrCombineRule(uint32_t c, uint32_t b) {
    if constexpr (R == KVR_MATH_ADD)
        return KvrCombineAdd(c, b);
    else if constexpr (R == KVR_MATH_ADD_HALF)
        return KvrCombineAddHalf(c, b);
    else if constexpr (R == KVR_MATH_SUB)
        return KvrCombineSub(c, b);
    else
        return KvrCombineSubHalf(c, b);
}
// Colour math for main colour c, by what the sub-screen depth byte says is
// behind it.
template <KvrMathRule R>
inline uint16_t KvrCombinePixel(uint16_t c, uint8_t subDepth, uint16_t sub, uint32_t fixed) {
    if (subDepth == 0) return c;  // no colour math at this pixel
    if (subDepth == 1) {          // transparent sub-screen: the fixed colour, never halved
        if constexpr (R == KVR_MATH_ADD || R == KVR_MATH_ADD_HALF)
            return KvrCombineAdd(c, fixed);
        else
            return KvrCombineSub(c, fixed);
    }
    return KvrCombineRule<R>(c, sub);
}

// The colour-math rule R for colour c at pixel index i of the main screen.
template <KvrMathRule R>
inline uint16_t KvrCombineAt(uint16_t c, uint32_t i) {
    return KvrCombinePixel<R>(c, RenderContext.SubDepth[i], RenderContext.SubBuffer[i],
                              RenderContext.FixedPixel);
}

inline uint16_t KvrVRAMWord(uint32_t byteAddress) {
    const uint8_t* v = Memory.VRAM;
    return static_cast<uint16_t>(v[byteAddress & 0xFFFF] | (v[(byteAddress + 1) & 0xFFFF] << 8));
}
