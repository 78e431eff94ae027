// Tile cache and the fifteen tile plotters: three shapes (whole tile, clipped
// tile, mosaic block) times five ways of combining a pixel with the
// sub-screen.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "video/render_context.h"

namespace {

uint32_t gBitplaneLow[4][16];
uint32_t gBitplaneHigh[4][16];

// Plain rule marker next to the four colour-math rules; the two flag rules
// write plainly, a layer's colour-math flag (0 or 1) instead of its colours.
constexpr int kPlain = -1;
constexpr int kFlag0 = -2;
constexpr int kFlag1 = -3;
template <int R>
constexpr bool kWritesPlainly = R == kPlain || R == kFlag0 || R == kFlag1;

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
    return KvrCombinePixel<R>(c, pen.subDepth[i], pen.sub[i], pen.fixed);
}

template <int R>
inline void Put(const Pen& pen, uint32_t p, uint16_t c) {
    if constexpr (kWritesPlainly<R>)
        pen.out[p] = c;
    else
        pen.out[p] = Combine<static_cast<KvrMathRule>(R)>(pen, c, p);
    pen.depth[p] = pen.write;
}

template <int R>
inline Pen MakePen() {
    const SRenderContext& rc = RenderContext;
    const uint16_t* palette = rc.Palette;
    if constexpr (R == kFlag0 || R == kFlag1) palette = KvrFlagColours[R == kFlag1];
    return {rc.Out,       rc.OutDepth,   palette,      rc.SubDepth,
            rc.SubBuffer, rc.FixedPixel, rc.TestDepth, rc.WriteDepth};
}

// The colour row of palette field `field` of an entry (direct colour: its
// row of the direct-colour map, filled before).
inline const uint16_t* ColourRow(const SLayerContext& l, uint32_t field) {
    const uint32_t pal = field & l.PaletteFieldMask;
    if (l.DirectColour) return KvrDirectColourMap[pal & 7];
    return IPPU.ScreenColors + (((pal << l.PaletteSizeShift) + l.PaletteBase) & 0xFF);
}

// Cached tile `tile` of a cache (its bytes at VRAM address), decoded first
// when needed; null when it is blank.
[[gnu::always_inline]] inline const uint8_t* CachedTile(uint8_t* cache, uint8_t* flags, uint32_t tile,
                                                        uint32_t address) {
    uint8_t& state = flags[tile];
    if (!state) state = KvrDecodeTile(cache + tile * 64, address);
    return state == 2 ? nullptr : cache + tile * 64;
}

// Finds (and converts when needed) the cached tile of an entry and its
// colour row; null when the tile is blank.
[[gnu::always_inline]] inline const uint8_t* FindTile(uint32_t entry, const uint16_t*& palette) {
    const SLayerContext& l = LayerContext;
    uint32_t address = ((entry & 0x3FF) << l.TileByteShift) + l.TileDataBase;
    if ((entry & 0x1FF) >= 256) address += l.UpperNameOffset;
    address &= 0xFFFF;
    const uint8_t* cached = CachedTile(l.Cache, l.CacheFlags, address >> l.TileByteShift, address);
    if (!cached) return nullptr;
    if (l.DirectColour && IPPU.DirectColourStale) KvrFillDirectColourTable();
    palette = ColourRow(l, entry >> 10);
    return cached;
}

// The same, selecting the colour row for the pen.
[[gnu::always_inline]] inline const uint8_t* LookupTile(uint32_t entry) {
    const uint16_t* palette;
    const uint8_t* cached = FindTile(entry, palette);
    if (cached) RenderContext.Palette = palette;
    return cached;
}

// Eight pixels at a time, one byte per pixel in a 64-bit word (byte k =
// screen column k): which are opaque, and which lie where the depth byte is
// below the test value. Bit 7 of each byte carries the answer.
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;

inline uint64_t OpaqueBytes(uint64_t x) { return (((x & kLow7) + kLow7) | x) & kHigh; }

// testBytes = (test - 1) in every byte with bit 7 set; test is 1-128, so
// no byte borrows from its neighbour.
inline uint64_t BelowBytes(uint64_t depth, uint64_t testBytes) {
    return (testBytes - (depth & kLow7)) & ~depth & kHigh;
}

inline uint64_t Load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint64_t RowOf(const uint8_t* r, bool flip) {
    const uint64_t v = Load8(r);
    return flip ? __builtin_bswap64(v) : v;
}

// The colour rules on four packed 5-5-5 pixels at once (16-bit lanes; bit 15
// of every lane is clear, so no lane carries or borrows into the next).
constexpr uint64_t kLanes(uint64_t v) { return v * 0x0001000100010001ull; }

inline uint64_t AddLanes(uint64_t c, uint64_t b) {
    const uint64_t sum = c + b;
    const uint64_t carry = (sum - ((c ^ b) & kLanes(0x0421))) & kLanes(0x8420);
    return (sum - carry) | (carry - (carry >> 5));
}
inline uint64_t AddHalfLanes(uint64_t c, uint64_t b) {
    return (((c & kLanes(0x7BDE)) + (b & kLanes(0x7BDE))) >> 1) + (c & b & kLanes(0x0421));
}
inline uint64_t SubLanes(uint64_t c, uint64_t b) {
    const uint64_t d1 = ((c & kLanes(0x7C1F)) | kLanes(0x8020)) - (b & kLanes(0x7C1F));
    const uint64_t m1 = d1 & kLanes(0x8020);
    const uint64_t d2 = ((c & kLanes(0x03E0)) | kLanes(0x0400)) - (b & kLanes(0x03E0));
    const uint64_t m2 = d2 & kLanes(0x0400);
    return (d1 & (m1 - (m1 >> 5))) | (d2 & (m2 - (m2 >> 5)));
}
inline uint64_t SubHalfLanes(uint64_t c, uint64_t b) { return (SubLanes(c, b) >> 1) & kLanes(0x3DEF); }

// Byte flags (bit 7 of bytes 0-3) widened to 16-bit lane masks.
struct LaneMasks {
    uint64_t m[16];
    constexpr LaneMasks() : m{} {
        for (uint32_t f = 0; f < 16; f++)
            for (uint32_t k = 0; k < 4; k++)
                if (f & (1u << k)) m[f] |= 0xFFFFull << (16 * k);
    }
};
constexpr LaneMasks kLaneMasks;

inline uint64_t LaneMask(uint64_t flags) {
    // Gathers bit 7 of bytes 0-3 into bits 24-27 (the partial products
    // never overlap, so nothing carries).
    const uint32_t x = static_cast<uint32_t>(flags >> 7) & 0x01010101u;
    return kLaneMasks.m[(x * 0x01020408u) >> 24 & 15];
}

inline uint64_t Colours4(const uint16_t* pal, uint32_t pixels) {
    return static_cast<uint64_t>(pal[pixels & 0xFF]) |
           (static_cast<uint64_t>(pal[(pixels >> 8) & 0xFF]) << 16) |
           (static_cast<uint64_t>(pal[(pixels >> 16) & 0xFF]) << 32) |
           (static_cast<uint64_t>(pal[pixels >> 24]) << 48);
}

// The colour-math rule R on four main-screen colours c: sub-screen pixels
// where the sub-screen depth is 2 or more, the fixed colour (never halved)
// where it is 1, c unchanged where it is 0.
template <KvrMathRule R>
inline uint64_t MathLanes(const Pen& pen, uint64_t c, uint32_t i, uint64_t zeroFlags, uint64_t fixedFlags) {
    uint64_t sub;
    std::memcpy(&sub, pen.sub + i, 8);
    auto onSub = [](uint64_t a, uint64_t b) {
        if constexpr (R == KVR_MATH_ADD)
            return AddLanes(a, b);
        else if constexpr (R == KVR_MATH_SUB)
            return SubLanes(a, b);
        else if constexpr (R == KVR_MATH_ADD_HALF)
            return AddHalfLanes(a, b);
        else
            return SubHalfLanes(a, b);
    };
    if (!(zeroFlags | fixedFlags)) return onSub(c, sub);
    const uint64_t none = LaneMask(zeroFlags), fixed = LaneMask(fixedFlags);
    const uint64_t fixedLanes = kLanes(pen.fixed & 0x7FFF);
    const uint64_t withFixed =
        (R == KVR_MATH_ADD || R == KVR_MATH_ADD_HALF) ? AddLanes(c, fixedLanes) : SubLanes(c, fixedLanes);
    const uint64_t res = (onSub(c, sub) & ~fixed) | (withFixed & fixed);
    return (c & none) | (res & ~none);
}

// Four pixels at out (lane k = column k): write mask w, colours c.
template <int R>
inline void Blend4(const Pen& pen, uint16_t* out, uint32_t i, uint64_t w, uint64_t c, uint64_t zeroFlags,
                   uint64_t fixedFlags) {
    if constexpr (!kWritesPlainly<R>)
        c = MathLanes<static_cast<KvrMathRule>(R)>(pen, c, i, zeroFlags, fixedFlags);
    if (w != ~0ull) {
        uint64_t old;
        std::memcpy(&old, out, 8);
        c = (old & ~w) | (c & w);
    }
    std::memcpy(out, &c, 8);
}

// Draws the opaque pixels of one tile row (screen order) at pixel index i
// where the depth test passes: one depth load and store for the eight, and
// the colours merged four at a time without a branch per pixel. allDrawn
// writes the eight colours in the common case that every pixel is drawn.
template <int R, typename AllDrawn>
[[gnu::always_inline]] inline void WriteRowWith(const Pen& pen, uint64_t testBytes, uint64_t writeBytes,
                                                uint64_t pixels, uint32_t i, AllDrawn allDrawn) {
    if (!pixels) return;
    uint8_t* const depth = pen.depth + i;
    const uint64_t d = Load8(depth);
    const uint64_t m = OpaqueBytes(pixels) & BelowBytes(d, testBytes);
    if (!m) return;
    const uint64_t fill = (m >> 7) * 0xFF;
    const uint64_t nd = (d & ~fill) | (writeBytes & fill);
    std::memcpy(depth, &nd, 8);
    uint16_t* const out = pen.out + i;
    if constexpr (kWritesPlainly<R>) {
        if (m == kHigh) {
            allDrawn(out);
            return;
        }
    }
    uint64_t zero = 0, fixed = 0;
    if constexpr (!kWritesPlainly<R>) {
        const uint64_t sd = Load8(pen.subDepth + i);
        zero = ~OpaqueBytes(sd) & kHigh;
        fixed = ~OpaqueBytes(sd ^ kOnes) & kHigh;
    }
    if (m & 0x80808080u)
        Blend4<R>(pen, out, i, LaneMask(m), Colours4(pen.palette, static_cast<uint32_t>(pixels)),
                  zero & 0xFFFFFFFFu, fixed & 0xFFFFFFFFu);
    if (m >> 32)
        Blend4<R>(pen, out + 4, i + 4, LaneMask(m >> 32),
                  Colours4(pen.palette, static_cast<uint32_t>(pixels >> 32)), zero >> 32, fixed >> 32);
}

template <int R>
[[gnu::always_inline]] inline void WriteRow(const Pen& pen, uint64_t testBytes, uint64_t writeBytes,
                                            uint64_t pixels, uint32_t i) {
    WriteRowWith<R>(pen, testBytes, writeBytes, pixels, i, [&](uint16_t* out) {
        uint8_t v[8];
        std::memcpy(v, &pixels, 8);
        for (uint32_t k = 0; k < 8; k++) out[k] = pen.palette[v[k]];
    });
}

// The same for the cached tile row r, reversed when flipped: the colours of
// a wholly drawn row are looked up from the cached bytes.
template <int R, bool Flip>
[[gnu::always_inline]] inline void WriteRowAt(const Pen& pen, uint64_t testBytes, uint64_t writeBytes,
                                              const uint8_t* r, uint32_t i) {
    WriteRowWith<R>(pen, testBytes, writeBytes, RowOf(r, Flip), i, [&](uint16_t* out) {
        for (uint32_t k = 0; k < 8; k++) out[k] = pen.palette[r[Flip ? 7 - k : k]];
    });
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

// Whole tiles always lie inside one picture line (the callers clip the
// edges), so the eight depth bytes of a row can be read and written at once.
template <int R>
[[gnu::always_inline]] inline void PlotTileRows(const Pen& pen, const uint8_t* tile, uint32_t entry,
                                                uint32_t offset, uint32_t startLine, uint32_t lineCount) {
    const uint32_t ppl = RenderContext.PixelsPerLine;
    const bool vflip = entry & 0x8000, hflip = entry & 0x4000;
    const uint8_t* r = tile + (vflip ? 56 - startLine : startLine);
    const int step = vflip ? -8 : 8;
    if (pen.test == 0 || pen.test > 0x80) {
        for (uint32_t n = 0; n < lineCount; n++, r += step, offset += ppl) {
            uint32_t w0, w1;
            std::memcpy(&w0, r, 4);
            std::memcpy(&w1, r + 4, 4);
            if (!hflip) {
                if (w0) Write4<R, false>(pen, w0, offset);
                if (w1) Write4<R, false>(pen, w1, offset + 4);
            } else {
                if (w1) Write4<R, true>(pen, w1, offset);
                if (w0) Write4<R, true>(pen, w0, offset + 4);
            }
        }
        return;
    }
    const uint64_t testBytes = (pen.test - 1u) * kOnes | kHigh;
    const uint64_t writeBytes = pen.write * kOnes;
    if (!hflip) {
        for (uint32_t n = 0; n < lineCount; n++, r += step, offset += ppl)
            WriteRowAt<R, false>(pen, testBytes, writeBytes, r, offset);
    } else {
        for (uint32_t n = 0; n < lineCount; n++, r += step, offset += ppl)
            WriteRowAt<R, true>(pen, testBytes, writeBytes, r, offset);
    }
}

template <int R>
void PlotTileT(uint32_t entry, uint32_t offset, uint32_t startLine, uint32_t lineCount) {
    const uint8_t* tile = LookupTile(entry);
    if (!tile) return;
    PlotTileRows<R>(MakePen<R>(), tile, entry, offset, startLine, lineCount);
}

// What finding the tiles of a background run needs, worked out once per
// run: tile numbers instead of byte addresses (the bases are multiples of
// 8 KiB) and the colour row of each palette field.
struct RunFinder {
    uint32_t shift, baseTile, upperTiles, tileMask;
    uint8_t* cache;
    uint8_t* flags;
    const uint16_t* palettes[8];

    RunFinder() {
        const SLayerContext& l = LayerContext;
        shift = l.TileByteShift;
        baseTile = l.TileDataBase >> shift;
        upperTiles = l.UpperNameOffset >> shift;
        tileMask = 0xFFFFu >> shift;
        cache = l.Cache;
        flags = l.CacheFlags;
        if (l.DirectColour && IPPU.DirectColourStale) KvrFillDirectColourTable();
        for (uint32_t f = 0; f < 8; f++) palettes[f] = ColourRow(l, f);
    }

    // The cached tile of an entry (null when blank) and its colour row.
    [[gnu::always_inline]] const uint8_t* Find(uint32_t entry, const uint16_t*& palette) const {
        const uint32_t tile = ((entry & 0x3FF) + baseTile + ((entry & 0x100) ? upperTiles : 0)) & tileMask;
        const uint8_t* cached = CachedTile(cache, flags, tile, tile << shift);
        if (cached) palette = palettes[(entry >> 10) & 7];
        return cached;
    }
};

// One line with depths 1-128 (the usual batch of a program that changes the
// picture every line): each tile is one row of eight, its test and write
// bytes made once for both priorities.
template <int R>
void PlotTileRowRun(Pen pen, const uint32_t* tiles, uint32_t count, uint32_t offset, uint32_t startLine,
                    uint8_t depth0, uint8_t depth1) {
    const RunFinder finder;
    const uint64_t testBytes[2] = {(depth0 - 1u) * kOnes | kHigh, (depth1 - 1u) * kOnes | kHigh};
    const uint64_t writeBytes[2] = {depth0 * kOnes, depth1 * kOnes};
    const uint32_t rowOf[2] = {startLine, 56 - startLine};  // by vertical flip
    for (uint32_t k = 0; k < count; k++, offset += 8) {
        const uint32_t t = tiles[k];
        const uint16_t* palette;
        const uint8_t* tile = finder.Find(t, palette);
        if (!tile) continue;
        if constexpr (R != kFlag0 && R != kFlag1) pen.palette = palette;
        const bool priority = t & KVR_RUN_PRIORITY;
        const uint8_t* r = tile + rowOf[(t >> 15) & 1];
        if (t & 0x4000)
            WriteRowAt<R, true>(pen, testBytes[priority], writeBytes[priority], r, offset);
        else
            WriteRowAt<R, false>(pen, testBytes[priority], writeBytes[priority], r, offset);
    }
}

// Whole tiles side by side from offset on, one pen for all: the global
// records are read once, not per tile.
template <int R>
void PlotTileRunT(const uint32_t* tiles, uint32_t count, uint32_t offset, uint32_t startLine,
                  uint32_t lineCount, uint8_t depth0, uint8_t depth1) {
    Pen pen = MakePen<R>();
    if (lineCount == 1 && depth0 - 1u < 0x80u && depth1 - 1u < 0x80u) {
        PlotTileRowRun<R>(pen, tiles, count, offset, startLine, depth0, depth1);
        return;
    }
    for (uint32_t k = 0; k < count; k++, offset += 8) {
        const uint32_t entry = tiles[k] & 0xFFFF;
        const uint16_t* palette;
        const uint8_t* tile = FindTile(entry, palette);
        if (!tile) continue;
        if constexpr (R != kFlag0 && R != kFlag1) pen.palette = palette;
        const bool priority = tiles[k] & KVR_RUN_PRIORITY;
        pen.test = pen.write = priority ? depth1 : depth0;
        PlotTileRows<R>(pen, tile, entry, offset, startLine, lineCount);
    }
}

template <int R>
void PlotTileLineT(uint32_t entry, int32_t step, uint32_t count, uint32_t offset, uint32_t startLine,
                   uint32_t lineCount) {
    Pen pen = MakePen<R>();
    for (uint32_t k = 0; k < count; k++, entry += static_cast<uint32_t>(step), offset += 8) {
        const uint16_t* palette;
        const uint8_t* tile = FindTile(entry, palette);
        if (!tile) continue;
        if constexpr (R != kFlag0 && R != kFlag1) pen.palette = palette;
        PlotTileRows<R>(pen, tile, entry, offset, startLine, lineCount);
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
    const Pen pen = MakePen<R>();
    const uint32_t ppl = RenderContext.PixelsPerLine;
    const bool vflip = entry & 0x8000, hflip = entry & 0x4000;
    const uint8_t* r = tile + (vflip ? 56 - startLine : startLine);
    const int step = vflip ? -8 : 8;
    const uint32_t end = startPixel + width;
    // The tile's eight columns may reach past the picture (a sprite column
    // left of x = 0 on the first line, a last partial tile on the last
    // line): whole rows only when all eight lie inside the buffers.
    const uint32_t lastOffset = offset + (lineCount - 1) * ppl;
    constexpr uint32_t kPixels = KVR_SCREEN_WIDTH * KVR_SCREEN_LINES;
    if (pen.test != 0 && pen.test <= 0x80 && offset <= kPixels - 8 && lastOffset <= kPixels - 8 &&
        lastOffset >= offset) {
        const uint64_t columns = (~0ull >> (64 - 8 * width)) << (8 * startPixel);
        const uint64_t testBytes = (pen.test - 1u) * kOnes | kHigh;
        const uint64_t writeBytes = pen.write * kOnes;
        for (uint32_t n = 0; n < lineCount; n++, r += step, offset += ppl)
            WriteRow<R>(pen, testBytes, writeBytes, RowOf(r, hflip) & columns, offset);
        return;
    }
    for (uint32_t n = 0; n < lineCount; n++, r += step, offset += ppl) {
        for (uint32_t x = startPixel; x < end; x++) {
            const uint32_t v = r[hflip ? 7 - x : x];
            const uint32_t p = offset + x;
            if (pen.test > pen.depth[p] && v) Put<R>(pen, p, pen.palette[v]);
        }
    }
}

// Colour index v (nothing when 0) over `pixels` pixels of lineCount lines.
template <int R>
void FillBlock(uint32_t v, uint32_t offset, uint32_t pixels, uint32_t lineCount) {
    if (!v) return;
    const Pen pen = MakePen<R>();
    const uint32_t ppl = RenderContext.PixelsPerLine;
    const uint16_t colour = pen.palette[v];
    for (uint32_t n = 0; n < lineCount; n++, offset += ppl) {
        for (uint32_t x = pixels; x-- > 0;) {
            const uint32_t p = offset + x;
            if (pen.test > pen.depth[p]) Put<R>(pen, p, colour);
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
    FillBlock<R>(tile[(row + col) & 63], offset, pixels, lineCount);
}

// A blank half of a high-resolution tile reads as these zeros, so a row is
// put together without a branch per half.
alignas(8) constexpr uint8_t kBlankTile[64] = {};

// The bytes phase, phase + 2, phase + 4 and phase + 6 of the rows at a and
// b: the four in bytes 0-3 from a, the four in bytes 4-7 from b.
inline uint64_t EveryOtherPair(const uint8_t* a, const uint8_t* b, uint32_t phase) {
#if defined(__SSE2__)
    const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    const __m128i lanes = _mm_and_si128(_mm_srl_epi16(both, _mm_cvtsi32_si128(static_cast<int>(8 * phase))),
                                        _mm_set1_epi16(0xFF));
    uint64_t r;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&r), _mm_packus_epi16(lanes, lanes));
    return r;
#else
    auto every2nd = [phase](const uint8_t* row) {
        uint64_t x = (Load8(row) >> (8 * phase)) & 0x00FF00FF00FF00FFull;
        x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
        return (x | (x >> 16)) & 0xFFFFFFFFull;
    };
    return every2nd(a) | (every2nd(b) << 32);
#endif
}

// High-resolution tiles (modes 5 and 6): an entry covers two 8x8 tiles side
// by side, 16 pixels of the 512-pixel space; a screen shows every other
// pixel of them, the odd ones on the main screen and the even ones on the
// sub-screen, so the tile is 8 dots wide on either screen.
struct HiResTile {
    const uint8_t* half[2];  // left and right 8x8 tile (kBlankTile when blank)
    bool hflip;
    uint32_t phase;  // pixel of each pair this screen shows, in unflipped order

    // False when both halves are blank; palette: their colour row.
    [[gnu::always_inline]] bool Find(uint32_t entry, uint32_t screenPhase, const uint16_t*& palette) {
        const uint8_t* left = FindTile(entry, palette);
        const uint8_t* right = FindTile((entry & ~0x3FFu) | ((entry + 1) & 0x3FF), palette);
        half[0] = left ? left : kBlankTile;
        half[1] = right ? right : kBlankTile;
        hflip = entry & 0x4000;
        // Flipped, the screen's pixels are the other ones of each pair, read backwards.
        phase = hflip ? 1 - screenPhase : screenPhase;
        return left || right;
    }
    // The same, selecting the colour row for the pen.
    bool Lookup(uint32_t entry, uint32_t screenPhase) {
        const uint16_t* palette = RenderContext.Palette;
        const bool any = Find(entry, screenPhase, palette);
        RenderContext.Palette = palette;
        return any;
    }
    // The eight dots of tile row `offset` (row x 8, 0-56), screen order.
    uint64_t Row(uint32_t offset) const {
        const uint64_t r = EveryOtherPair(half[0] + offset, half[1] + offset, phase);
        return hflip ? __builtin_bswap64(r) : r;
    }
    // Pixel `column` (0-15, screen order) of tile row `offset`.
    uint8_t Pixel(uint32_t offset, uint32_t column) const {
        const uint32_t c = hflip ? 15 - column : column;
        return half[(c >> 3) & 1][offset + (c & 7)];
    }
};

// Dots startPixel .. startPixel + width - 1 of a high-resolution tile over
// lineCount lines, LayerContext.RowStep bytes of tile per line.
template <int R>
void PlotHiResClippedTileT(uint32_t entry, uint32_t offset, uint32_t startPixel, uint32_t width,
                           uint32_t startLine, uint32_t lineCount) {
    if (startPixel > 7) return;
    if (width > 8 - startPixel) width = 8 - startPixel;
    if (!width) return;
    HiResTile t;
    if (!t.Lookup(entry, RenderContext.HiResPhase)) return;
    const Pen pen = MakePen<R>();
    const uint32_t ppl = RenderContext.PixelsPerLine;
    const bool vflip = entry & 0x8000;
    const int step = static_cast<int>(LayerContext.RowStep) * (vflip ? -1 : 1);
    int row = static_cast<int>(vflip ? 56 - startLine : startLine);
    const uint32_t end = startPixel + width;
    // The last line's eight pixels inside the buffers (counted wide, so no
    // sum wraps) and a test of 1-128.
    const uint64_t lastOffset = offset + static_cast<uint64_t>(lineCount - 1) * ppl;
    constexpr uint32_t kPixels = KVR_SCREEN_WIDTH * KVR_SCREEN_LINES;
    const bool whole = static_cast<uint8_t>(pen.test - 1) < 0x80 && lastOffset <= kPixels - 8;
    const uint64_t columns = (~0ull >> (64 - 8 * width)) << (8 * startPixel);
    if (whole) {
        const uint64_t testBytes = (pen.test - 1u) * kOnes | kHigh;
        const uint64_t writeBytes = pen.write * kOnes;
        for (uint32_t n = 0; n < lineCount; n++, row += step, offset += ppl)
            WriteRow<R>(pen, testBytes, writeBytes, t.Row(static_cast<uint32_t>(row) & 56) & columns, offset);
        return;
    }
    for (uint32_t n = 0; n < lineCount; n++, row += step, offset += ppl) {
        const uint64_t pixels = t.Row(static_cast<uint32_t>(row) & 56) & columns;
        for (uint32_t x = startPixel; x < end; x++) {
            const uint32_t v = (pixels >> (8 * x)) & 0xFF;
            const uint32_t p = offset + x;
            if (pen.test > pen.depth[p] && v) Put<R>(pen, p, pen.palette[v]);
        }
    }
}

template <int R>
void PlotHiResTileT(uint32_t entry, uint32_t offset, uint32_t startLine, uint32_t lineCount) {
    PlotHiResClippedTileT<R>(entry, offset, 0, 8, startLine, lineCount);
}

// Whole high-resolution tiles side by side from offset on, one pen for all;
// tile by tile through the plotter above unless the whole run lies inside
// the buffers with depths of 1-128.
template <int R>
void PlotHiResTileRunT(const uint32_t* tiles, uint32_t count, uint32_t offset, uint32_t startLine,
                       uint32_t lineCount, uint8_t depth0, uint8_t depth1) {
    if (!count) return;
    const uint32_t ppl = RenderContext.PixelsPerLine;
    const uint64_t lastOffset = offset + 8ull * (count - 1) + static_cast<uint64_t>(lineCount - 1) * ppl;
    constexpr uint32_t kPixels = KVR_SCREEN_WIDTH * KVR_SCREEN_LINES;
    if (depth0 - 1u >= 0x80u || depth1 - 1u >= 0x80u || lastOffset > kPixels - 8) {
        for (uint32_t k = 0; k < count; k++, offset += 8) {
            RenderContext.TestDepth = RenderContext.WriteDepth =
                (tiles[k] & KVR_RUN_PRIORITY) ? depth1 : depth0;
            PlotHiResTileT<R>(tiles[k] & 0xFFFF, offset, startLine, lineCount);
        }
        return;
    }
    Pen pen = MakePen<R>();
    const uint32_t phase = RenderContext.HiResPhase, rowStep = LayerContext.RowStep;
    const uint64_t testBytes[2] = {(depth0 - 1u) * kOnes | kHigh, (depth1 - 1u) * kOnes | kHigh};
    const uint64_t writeBytes[2] = {depth0 * kOnes, depth1 * kOnes};
    for (uint32_t k = 0; k < count; k++, offset += 8) {
        const uint32_t entry = tiles[k] & 0xFFFF;
        HiResTile t;
        const uint16_t* palette = pen.palette;
        if (!t.Find(entry, phase, palette)) continue;
        if constexpr (R != kFlag0 && R != kFlag1) pen.palette = palette;
        const bool priority = tiles[k] & KVR_RUN_PRIORITY;
        const bool vflip = entry & 0x8000;
        const uint32_t step = vflip ? 0u - rowStep : rowStep;
        uint32_t row = vflip ? 56 - startLine : startLine, at = offset;
        for (uint32_t n = 0; n < lineCount; n++, row += step, at += ppl)
            WriteRow<R>(pen, testBytes[priority], writeBytes[priority], t.Row(row & 56), at);
    }
}

// One pixel of a high-resolution tile (startPixel 0-15, in the 512-pixel
// space) drawn `pixels` dots wide on each line.
template <int R>
void PlotHiResMosaicBlockT(uint32_t entry, uint32_t offset, uint32_t startPixel, uint32_t pixels,
                           uint32_t startLine, uint32_t lineCount) {
    HiResTile t;
    if (!t.Lookup(entry, 0)) return;
    const uint32_t row = (entry & 0x8000) ? 56 - startLine : startLine;
    FillBlock<R>(t.Pixel(row & 56, startPixel & 15), offset, pixels, lineCount);
}

struct PlotterSet {
    KvrPlotTileFn tile;
    KvrPlotTileRunFn tileRun;
    KvrPlotTileLineFn tileLine;
    KvrPlotClippedFn clipped;
    KvrPlotClippedFn mosaic;
    KvrPlotTileFn hiResTile;
    KvrPlotTileRunFn hiResTileRun;
    KvrPlotClippedFn hiResClipped;
    KvrPlotClippedFn hiResMosaic;
};

template <int R>
constexpr PlotterSet MakeSet() {
    return {PlotTileT<R>,         PlotTileRunT<R>,          PlotTileLineT<R>,
            PlotClippedTileT<R>,  PlotMosaicBlockT<R>,      PlotHiResTileT<R>,
            PlotHiResTileRunT<R>, PlotHiResClippedTileT<R>, PlotHiResMosaicBlockT<R>};
}

constexpr PlotterSet kPlainSet = MakeSet<kPlain>();
constexpr PlotterSet kFlagSets[2] = {MakeSet<kFlag0>(), MakeSet<kFlag1>()};
constexpr PlotterSet kMathSets[4] = {MakeSet<KVR_MATH_ADD>(), MakeSet<KVR_MATH_ADD_HALF>(),
                                     MakeSet<KVR_MATH_SUB>(), MakeSet<KVR_MATH_SUB_HALF>()};

}  // namespace

// Colour-math flags as colours: every entry 0, or every entry 1.
struct FlagColours {
    uint16_t c[2][256];
    constexpr FlagColours() : c{} {
        for (uint32_t i = 0; i < 256; i++) c[1][i] = 1;
    }
};
constexpr FlagColours kFlagColours;
const uint16_t (&KvrFlagColours)[2][256] = kFlagColours.c;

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

void KvrSetLayerDepth(uint32_t bitsPerPixel) {
    SLayerContext& l = LayerContext;
    const uint32_t depthIndex = bitsPerPixel == 2 ? 0 : bitsPerPixel == 4 ? 1 : 2;
    l.BitsPerPixel = bitsPerPixel;
    l.TileByteShift = 4 + depthIndex;
    l.PaletteSizeShift = bitsPerPixel == 8 ? 0 : bitsPerPixel;
    l.PaletteFieldMask = bitsPerPixel == 8 ? 0 : 7;
    l.Cache = IPPU.TileCache[depthIndex];
    l.CacheFlags = IPPU.TileCached[depthIndex];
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
    const PlotterSet& s = RenderContext.FlagPass ? kFlagSets[plain ? 0 : 1]
                          : plain                ? kPlainSet
                                                 : kMathSets[KvrMathRuleOf(RenderContext.MathSelect)];
    RenderContext.PlotTile = s.tile;
    RenderContext.PlotTileRun = s.tileRun;
    RenderContext.PlotTileLine = s.tileLine;
    RenderContext.PlotClippedTile = s.clipped;
    RenderContext.PlotMosaicBlock = s.mosaic;
    RenderContext.PlotHiResTile = s.hiResTile;
    RenderContext.PlotHiResTileRun = s.hiResTileRun;
    RenderContext.PlotHiResClippedTile = s.hiResClipped;
    RenderContext.PlotHiResMosaicBlock = s.hiResMosaic;
}
