// Tile cache and the fifteen tile plotters: three shapes (whole tile, clipped
// tile, mosaic block) times five ways of combining a pixel with the
// sub-screen.
#include <cstring>

#include "video/render_context.h"

namespace {

uint32_t gBitplaneLow[4][16];
uint32_t gBitplaneHigh[4][16];

// Plain rule marker next to the four colour-math rules.
constexpr int kPlain = -1;

// Everything a plotter touches per pixel, held in locals: the byte stores
// into the depth buffer could alias the global records otherwise.
struct Pen {
    uint16_t* out;
    uint8_t* depth;
    const uint16_t* palette;
    const uint8_t* subDepth;
    const uint16_t* sub;
    uint32_t fixed;
    uint8_t test, write;
};

template <KvrMathRule R>
inline uint16_t Combine(const Pen& pen, uint16_t c, uint32_t i) {
    const uint8_t sd = pen.subDepth[i];
    if (sd == 0) return c;
    if (sd == 1) {
        if constexpr (R == KVR_MATH_ADD || R == KVR_MATH_ADD_HALF)
            return KvrCombineAdd(c, pen.fixed);
        else
            return KvrCombineSub(c, pen.fixed);
    }
    const uint32_t b = pen.sub[i];
    if constexpr (R == KVR_MATH_ADD)
        return KvrCombineAdd(c, b);
    else if constexpr (R == KVR_MATH_ADD_HALF)
        return KvrCombineAddHalf(c, b);
    else if constexpr (R == KVR_MATH_SUB)
        return KvrCombineSub(c, b);
    else
        return KvrCombineSubHalf(c, b);
}

template <int R>
inline void Put(const Pen& pen, uint32_t p, uint16_t c) {
    if constexpr (R == kPlain)
        pen.out[p] = c;
    else
        pen.out[p] = Combine<static_cast<KvrMathRule>(R)>(pen, c, p);
    pen.depth[p] = pen.write;
}

inline Pen MakePen() {
    const SRenderContext& rc = RenderContext;
    return {rc.Out,       rc.OutDepth,   rc.Palette,   rc.SubDepth,
            rc.SubBuffer, rc.FixedPixel, rc.TestDepth, rc.WriteDepth};
}

// Finds (and converts when needed) the cached tile of an entry and selects
// its colour row; null when the tile is blank.
inline const uint8_t* LookupTile(uint32_t entry) {
    const SLayerContext& l = LayerContext;
    uint32_t address = ((entry & 0x3FF) << l.TileByteShift) + l.TileDataBase;
    if ((entry & 0x1FF) >= 256) address += l.UpperNameOffset;
    address &= 0xFFFF;
    const uint32_t tile = address >> l.TileByteShift;
    uint8_t* cached = l.Cache + tile * 64;
    uint8_t& state = l.CacheFlags[tile];
    if (!state) state = KvrDecodeTile(cached, address);
    if (state == 2) return nullptr;
    const uint32_t pal = (entry >> 10) & l.PaletteFieldMask;
    if (l.DirectColour) {
        if (IPPU.DirectColourStale) KvrFillDirectColourTable();
        RenderContext.Palette = KvrDirectColourMap[pal & 7];
    } else {
        RenderContext.Palette = IPPU.ScreenColors + (((pal << l.PaletteSizeShift) + l.PaletteBase) & 0xFF);
    }
    return cached;
}

// Writes the four pixels of word w at pixel index i; reversed when flipped.
template <int R, bool Flip>
inline void Write4(const Pen& pen, uint32_t w, uint32_t i) {
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t v = (w >> (8 * (Flip ? 3 - k : k))) & 0xFF;
        const uint32_t p = i + k;
        if (pen.test > pen.depth[p] && v) Put<R>(pen, p, pen.palette[v]);
    }
}

template <int R>
void PlotTileT(uint32_t entry, uint32_t offset, uint32_t startLine, uint32_t lineCount) {
    const uint8_t* tile = LookupTile(entry);
    if (!tile) return;
    const Pen pen = MakePen();
    const uint32_t ppl = RenderContext.PixelsPerLine;
    const bool vflip = entry & 0x8000;
    const uint8_t* r = tile + (vflip ? 56 - startLine : startLine);
    const int step = vflip ? -8 : 8;
    if (!(entry & 0x4000)) {
        for (uint32_t n = 0; n < lineCount; n++, r += step, offset += ppl) {
            uint32_t w0, w1;
            std::memcpy(&w0, r, 4);
            std::memcpy(&w1, r + 4, 4);
            if (w0) Write4<R, false>(pen, w0, offset);
            if (w1) Write4<R, false>(pen, w1, offset + 4);
        }
    } else {
        for (uint32_t n = 0; n < lineCount; n++, r += step, offset += ppl) {
            uint32_t w0, w1;
            std::memcpy(&w0, r, 4);
            std::memcpy(&w1, r + 4, 4);
            if (w1) Write4<R, true>(pen, w1, offset);
            if (w0) Write4<R, true>(pen, w0, offset + 4);
        }
    }
}

// Columns startPixel .. startPixel + width - 1 (screen columns of the tile).
template <int R>
void PlotClippedTileT(uint32_t entry, uint32_t offset, uint32_t startPixel, uint32_t width,
                      uint32_t startLine, uint32_t lineCount) {
    if (startPixel > 7) return;
    if (width > 8 - startPixel) width = 8 - startPixel;
    if (!width) return;
    const uint8_t* tile = LookupTile(entry);
    if (!tile) return;
    const Pen pen = MakePen();
    const uint32_t ppl = RenderContext.PixelsPerLine;
    const bool vflip = entry & 0x8000, hflip = entry & 0x4000;
    const uint8_t* r = tile + (vflip ? 56 - startLine : startLine);
    const int step = vflip ? -8 : 8;
    const uint32_t end = startPixel + width;
    for (uint32_t n = 0; n < lineCount; n++, r += step, offset += ppl) {
        for (uint32_t x = startPixel; x < end; x++) {
            const uint32_t v = r[hflip ? 7 - x : x];
            const uint32_t p = offset + x;
            if (pen.test > pen.depth[p] && v) Put<R>(pen, p, pen.palette[v]);
        }
    }
}

// One tile pixel (column startPixel) drawn `pixels` wide on each line.
template <int R>
void PlotMosaicBlockT(uint32_t entry, uint32_t offset, uint32_t startPixel, uint32_t pixels,
                      uint32_t startLine, uint32_t lineCount) {
    const uint8_t* tile = LookupTile(entry);
    if (!tile) return;
    startPixel &= 7;
    const uint32_t col = (entry & 0x4000) ? 7 - startPixel : startPixel;
    const uint32_t row = (entry & 0x8000) ? 56 - startLine : startLine;
    const uint32_t v = tile[(row + col) & 63];
    if (!v) return;
    const Pen pen = MakePen();
    const uint32_t ppl = RenderContext.PixelsPerLine;
    const uint16_t colour = pen.palette[v];
    for (uint32_t n = 0; n < lineCount; n++, offset += ppl) {
        for (uint32_t x = pixels; x-- > 0;) {
            const uint32_t p = offset + x;
            if (pen.test > pen.depth[p]) Put<R>(pen, p, colour);
        }
    }
}

struct PlotterSet {
    KvrPlotTileFn tile;
    KvrPlotClippedFn clipped;
    KvrPlotClippedFn mosaic;
};

template <int R>
constexpr PlotterSet MakeSet() {
    return {PlotTileT<R>, PlotClippedTileT<R>, PlotMosaicBlockT<R>};
}

constexpr PlotterSet kPlainSet = MakeSet<kPlain>();
constexpr PlotterSet kMathSets[4] = {MakeSet<KVR_MATH_ADD>(), MakeSet<KVR_MATH_ADD_HALF>(),
                                     MakeSet<KVR_MATH_SUB>(), MakeSet<KVR_MATH_SUB_HALF>()};

}  // namespace

void KvrBuildBitplaneTables() {
    for (uint32_t p = 0; p < 4; p++) {
        for (uint32_t v = 0; v < 16; v++) {
            uint32_t lo = 0, hi = 0;
            for (uint32_t k = 0; k < 4; k++) {
                if (v & (1u << (3 - k))) {
                    lo |= (1u << (2 * p)) << (8 * k);
                    hi |= (1u << (2 * p + 1)) << (8 * k);
                }
            }
            gBitplaneLow[p][v] = lo;
            gBitplaneHigh[p][v] = hi;
        }
    }
}

uint8_t KvrDecodeTile(uint8_t* cachedTile, uint32_t address) {
    const uint32_t bpp = LayerContext.BitsPerPixel;
    uint32_t pairs;
    switch (bpp) {
        case 2:
            pairs = 1;
            break;
        case 4:
            pairs = 2;
            break;
        case 8:
            pairs = 4;
            break;
        default:
            return 2;
    }
    const uint8_t* vram = Memory.VRAM;
    uint32_t any = 0;
    for (uint32_t row = 0; row < 8; row++) {
        uint32_t w0 = 0, w1 = 0;
        for (uint32_t n = 0; n < pairs; n++) {
            const uint32_t a = address + row * 2 + n * 16;
            const uint32_t b0 = vram[a & 0xFFFF];
            const uint32_t b1 = vram[(a + 1) & 0xFFFF];
            if (b0) {
                w0 |= gBitplaneLow[n][b0 >> 4];
                w1 |= gBitplaneLow[n][b0 & 15];
            }
            if (b1) {
                w0 |= gBitplaneHigh[n][b1 >> 4];
                w1 |= gBitplaneHigh[n][b1 & 15];
            }
        }
        std::memcpy(cachedTile + row * 8, &w0, 4);
        std::memcpy(cachedTile + row * 8 + 4, &w1, 4);
        any |= w0 | w1;
    }
    return any ? 1 : 2;
}

void KvrSelectPlotters(bool plain) {
    const PlotterSet& s = plain ? kPlainSet : kMathSets[KvrMathRuleOf(RenderContext.MathSelect)];
    RenderContext.PlotTile = s.tile;
    RenderContext.PlotClippedTile = s.clipped;
    RenderContext.PlotMosaicBlock = s.mosaic;
}
