// Background layers of modes 0-6: the normal tile-map walk, the mosaic walk
// and the offset-per-tile walk of modes 2 and 4.
#include <cstring>

#include "video/render_context.h"

namespace {

// Per mode and layer: bits per pixel (0 = not drawn).
constexpr uint8_t kBitsPerPixel[8][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
    {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0},
};

// The four 32x32 screens of a layer's map, as VRAM byte addresses (unwrapped).
struct MapScreens {
    uint32_t sc[4];
};

MapScreens ScreensOf(uint32_t layer) {
    const SLayerRegs& l = PPU.Layer[layer & 3];
    MapScreens m;
    m.sc[0] = static_cast<uint32_t>(l.MapBase) * 2;
    m.sc[1] = (l.MapSize & 1) ? m.sc[0] + 0x800 : m.sc[0];
    m.sc[2] = (l.MapSize & 2) ? m.sc[1] + 0x800 : m.sc[0];
    m.sc[3] = (l.MapSize & 1) ? m.sc[2] + 0x800 : m.sc[2];
    return m;
}

// A layer's geometry for one map row.
struct RowPointers {
    uint32_t left, right;  // byte addresses of the row in the left and right screen
};

inline RowPointers RowOf(const MapScreens& m, uint32_t mapRow) {
    const uint32_t pair = (mapRow & 63) >= 32 ? 2 : 0;
    const uint32_t rowBytes = (mapRow & 31) * 64;
    return {m.sc[pair] + rowBytes, m.sc[pair + 1] + rowBytes};
}

// The map word at an even byte address (map rows are word aligned).
inline uint32_t MapWord(uint32_t byteAddress) {
    uint16_t w;
    std::memcpy(&w, Memory.VRAM + (byteAddress & 0xFFFE), 2);
    return w;
}
static_assert(KVR_RUN_PRIORITY == 0x2000u << 3);

// The map entry under tile column quot (in 8-dot units).
inline uint32_t EntryAt(const RowPointers& r, uint32_t quot, bool bigX) {
    const uint32_t col = bigX ? (quot >> 1) & 63 : quot & 63;
    return KvrVRAMWord(((col & 32) ? r.right : r.left) + (col & 31) * 2);
}

// How a layer's map lies on the screen being drawn, in dots.
struct Geometry {
    bool hiRes;         // modes 5 and 6: 16-pixel-wide tiles, 8 dots on either screen
    bool bigX, bigY;    // an entry is two tiles wide (in dots) / two tiles high
    uint32_t hMask;     // dots across the map, less one
    uint32_t vMask;     // rows down the map, less one
    uint32_t rowShift;  // rows per entry, as a shift
    // Map row of picture line Y: rowStep x Y + rowOffset + the vertical
    // offset. An interlaced high-resolution field shows every other row,
    // its own field's ones.
    uint32_t rowStep;
    uint32_t rowOffset;

    uint32_t RowOf(uint32_t Y, uint32_t V) const { return rowStep * Y + rowOffset + V; }
    // Lines from a tile row r (0-7) down to the end of that tile row.
    uint32_t LinesLeftInTile(uint32_t r) const { return rowStep == 1 ? 8 - r : (9 - r) / 2; }
};

Geometry GeometryOf(uint32_t mode, uint32_t layer) {
    const bool big = PPU.Layer[layer].BigTiles;
    Geometry g;
    g.hiRes = mode == 5 || mode == 6;
    g.bigX = big && !g.hiRes;
    g.bigY = big;
    g.hMask = g.bigX ? 1023 : 511;
    g.vMask = g.bigY ? 1023 : 511;
    g.rowShift = big ? 4 : 3;
    // Line Y is drawn at line counter Y + 1, which interlace doubles too.
    const bool fieldRows = g.hiRes && IPPU.LatchedInterlace;
    g.rowStep = fieldRows ? 2 : 1;
    g.rowOffset = fieldRows ? IPPU.Field + 1u : 0;
    return g;
}

// The 8x8 part of an entry that column quot and the given half show (for a
// high-resolution entry, its left tile of the two side by side).
inline uint32_t SubTile(uint32_t entry, uint32_t quot, uint32_t half, const Geometry& g) {
    const uint32_t v = g.bigY ? ((entry & 0x8000) ? 16 - half : half) : 0;
    const uint32_t h = g.bigX ? ((entry & 0x4000) ? 1 - (quot & 1) : (quot & 1)) : 0;
    return (entry + v + h) & 0xFFFF;
}

// The plotters for a layer: the high-resolution ones in modes 5 and 6.
struct Plotters {
    KvrPlotTileFn tile;
    KvrPlotTileRunFn run;
    KvrPlotClippedFn clipped;
    KvrPlotClippedFn mosaic;
};

Plotters PlottersFor(const Geometry& g) {
    const SRenderContext& rc = RenderContext;
    LayerContext.RowStep = 8 * g.rowStep;
    if (g.hiRes)
        return {rc.PlotHiResTile, rc.PlotHiResTileRun, rc.PlotHiResClippedTile, rc.PlotHiResMosaicBlock};
    return {rc.PlotTile, rc.PlotTileRun, rc.PlotClippedTile, rc.PlotMosaicBlock};
}

inline void SetDepth(uint32_t entry, uint8_t depth0, uint8_t depth1) {
    const uint8_t d = (entry & 0x2000) ? depth1 : depth0;
    RenderContext.TestDepth = RenderContext.WriteDepth = d;
}

inline bool SameScroll(uint32_t a, uint32_t b, uint32_t layer) {
    const auto& x = RenderContext.Lines[a].BG[layer];
    const auto& y = RenderContext.Lines[b].BG[layer];
    return x.V == y.V && x.H == y.H;
}

// Visible bands of a layer; one full band when there is no restriction.
struct Bands {
    uint32_t count;
    uint32_t left[6], right[6];
    bool restricted;
};

Bands BandsOf(uint32_t target) {
    const ClipBands* c = RenderContext.ActiveBands;
    Bands b{};
    if (!c || c->Count[target] == 0) {
        b.count = 1;
        b.left[0] = 0;
        b.right[0] = 256;
        b.restricted = false;
        return b;
    }
    b.restricted = true;
    b.count = c->Count[target] > 6 ? 6 : c->Count[target];
    for (uint32_t i = 0; i < b.count; i++) {
        b.left[i] = c->Left[i][target] > 256 ? 256 : c->Left[i][target];
        b.right[i] = c->Right[i][target] > 256 ? 256 : c->Right[i][target];
    }
    return b;
}

void DrawNormal(uint32_t mode, uint32_t layer, uint8_t depth0, uint8_t depth1) {
    SRenderContext& rc = RenderContext;
    const Geometry g = GeometryOf(mode, layer);
    const Plotters plot = PlottersFor(g);
    const uint32_t mask = g.hMask;
    const MapScreens screens = ScreensOf(layer);
    const Bands bands = BandsOf(layer);
    const uint32_t ppl = rc.PixelsPerLine;

    for (uint32_t Y = rc.FirstLine; Y <= rc.LastLine;) {
        const uint32_t V = rc.Lines[Y].BG[layer].V;
        const uint32_t H = rc.Lines[Y].BG[layer].H;
        const uint32_t row = g.RowOf(Y, V);
        const uint32_t rowInTile = row & 7;
        const uint32_t maxRun = g.LinesLeftInTile(rowInTile);
        uint32_t run = 1;
        while (run < maxRun && Y + run <= rc.LastLine && SameScroll(Y, Y + run, layer)) run++;
        const uint32_t startLine = rowInTile * 8;
        const uint32_t mapRow = row >> g.rowShift;
        const uint32_t half = ((row & 15) > 7) ? 16 : 0;
        const RowPointers rowPointers = RowOf(screens, mapRow);

        for (uint32_t b = 0; b < bands.count; b++) {
            const uint32_t L = bands.left[b], R = bands.right[b];
            if (R <= L) continue;
            uint32_t s = L + Y * ppl;
            const uint32_t hpos = (H + L) & mask;
            uint32_t quot = hpos >> 3;
            const uint32_t width = R - L;
            uint32_t count = 0;
            auto plotEntry = [&]() {
                const uint32_t e = EntryAt(rowPointers, quot, g.bigX);
                SetDepth(e, depth0, depth1);
                return SubTile(e, quot, half, g);
            };
            if (hpos & 7) {
                const uint32_t off = hpos & 7;
                count = 8 - off;
                if (count > width) count = width;
                s -= off;
                const uint32_t e = plotEntry();
                plot.clipped(e, s, off, count, startLine, run);
                quot = (quot + 1) & (mask >> 3);
                s += 8;
            }
            const uint32_t rest = width - count;
            if (plot.run) {
                uint32_t tiles[256 / 8];  // bands end at dot 256
                const uint32_t n = rest >> 3;
                if (!g.bigX && !g.bigY) {
                    // Entries one to a tile: each a plain word of the map row.
                    for (uint32_t t = 0; t < n; t++) {
                        const uint32_t col = quot & 63;
                        const uint32_t e =
                            MapWord(((col & 32) ? rowPointers.right : rowPointers.left) + (col & 31) * 2);
                        tiles[t] = e | (e & 0x2000) << 3;
                        quot = (quot + 1) & (mask >> 3);
                    }
                } else {
                    for (uint32_t t = 0; t < n; t++) {
                        const uint32_t e = EntryAt(rowPointers, quot, g.bigX);
                        tiles[t] = SubTile(e, quot, half, g) | ((e & 0x2000) ? KVR_RUN_PRIORITY : 0);
                        quot = (quot + 1) & (mask >> 3);
                    }
                }
                plot.run(tiles, n, s, startLine, run, depth0, depth1);
                s += 8 * n;
            } else {
                for (uint32_t t = rest >> 3; t > 0; t--) {
                    const uint32_t e = plotEntry();
                    plot.tile(e, s, startLine, run);
                    quot = (quot + 1) & (mask >> 3);
                    s += 8;
                }
            }
            if (rest & 7) {
                const uint32_t e = plotEntry();
                plot.clipped(e, s, 0, rest & 7, startLine, run);
            }
        }
        Y += run;
    }
}

// Mosaic blocks of a high-resolution layer are M pixels of the 512-pixel
// space wide, counted from its left edge, and show the pixel of the block's
// first column; a screen takes every other column of them.
void DrawHiResMosaicBand(const Plotters& plot, const RowPointers& row, const Geometry& g, uint32_t H,
                         uint32_t L, uint32_t R, uint32_t s, uint32_t M, uint32_t half, uint32_t startLine,
                         uint32_t run, uint8_t depth0, uint8_t depth1) {
    const uint32_t phase = RenderContext.HiResPhase;
    for (uint32_t x = L; x < R;) {
        const uint32_t column = (2 * x + phase) / M * M;
        // The dots whose column of this screen lies in the same block.
        uint32_t end = (column + M - phase + 1) / 2;
        if (end > R) end = R;
        const uint32_t source = (column + 2 * H) & (2 * g.hMask + 1);
        const uint32_t quot = source >> 4;
        const uint32_t e = EntryAt(row, quot, false);
        SetDepth(e, depth0, depth1);
        plot.mosaic(SubTile(e, quot, half, g), s, source & 15, end - x, startLine, run);
        s += end - x;
        x = end;
    }
}

}  // namespace

void KvrDrawMosaicBackground(uint32_t mode, uint32_t layer, uint8_t depth0, uint8_t depth1) {
    SRenderContext& rc = RenderContext;
    const Geometry g = GeometryOf(mode, layer);
    const Plotters plot = PlottersFor(g);
    const uint32_t mask = g.hMask;
    const uint32_t M = PPU.Mosaic ? PPU.Mosaic : 1;
    const MapScreens screens = ScreensOf(layer);
    const Bands bands = BandsOf(layer);
    const uint32_t ppl = rc.PixelsPerLine;

    for (uint32_t Y = rc.FirstLine; Y <= rc.LastLine;) {
        const uint32_t V = rc.Lines[Y].BG[layer].V;
        const uint32_t H = rc.Lines[Y].BG[layer].H;
        const uint32_t mosaicOffset = Y % M;
        uint32_t run = 1;
        while (run < M - mosaicOffset && Y + run <= rc.LastLine && SameScroll(Y, Y + run, layer)) run++;
        // Every line of the block shows the block's first line.
        const uint32_t source = g.RowOf(Y - mosaicOffset, V);
        const uint32_t startLine = (source & 7) * 8;
        const uint32_t half = ((source & 15) > 7) ? 16 : 0;
        const RowPointers row = RowOf(screens, source >> g.rowShift);

        for (uint32_t b = 0; b < bands.count; b++) {
            const uint32_t L = bands.left[b], R = bands.right[b];
            if (R <= L) continue;
            uint32_t x, hpos, width;
            if (bands.restricted) {
                x = L;
                hpos = H + L;
                width = M - (L % M);
            } else {
                x = 0;
                hpos = H;
                width = M;
            }
            uint32_t s = Y * ppl + x;
            if (g.hiRes) {
                DrawHiResMosaicBand(plot, row, g, H, L, R, s, M, half, startLine, run, depth0, depth1);
                continue;
            }
            while (x < R) {
                if (x + width >= R) width = R - x;
                const uint32_t quot = (hpos & mask) >> 3;
                const uint32_t e = EntryAt(row, quot, g.bigX);
                SetDepth(e, depth0, depth1);
                plot.mosaic(SubTile(e, quot, half, g), s, hpos & 7, width, startLine, run);
                x += width;
                s += width;
                hpos += width;
                width = M;
            }
        }
        Y += run;
    }
}

void KvrDrawOffsetPerTileBackground(uint32_t mode, uint32_t layer, uint8_t depth0, uint8_t depth1) {
    SRenderContext& rc = RenderContext;
    const Geometry g = GeometryOf(mode, layer);
    const Plotters plot = PlottersFor(g);
    const uint32_t mask = g.hMask;
    const MapScreens screens = ScreensOf(layer);
    const MapScreens offsets = ScreensOf(2);
    const Bands bands = BandsOf(layer);
    const uint32_t ppl = rc.PixelsPerLine;
    const uint32_t enableBit = layer == 0 ? 0x2000 : 0x4000;

    for (uint32_t Y = rc.FirstLine; Y <= rc.LastLine; Y++) {
        const uint32_t V0 = rc.Lines[Y].BG[layer].V;
        const uint32_t H0 = rc.Lines[Y].BG[layer].H;
        const uint32_t V3 = rc.Lines[Y].BG[2].V;
        const uint32_t H3 = rc.Lines[Y].BG[2].H;
        const uint32_t offRow = V3 >> 3;
        const uint32_t offRowBase = offsets.sc[(offRow & 63) >= 32 ? 2 : 0] + (offRow & 31) * 64;

        for (uint32_t b = 0; b < bands.count; b++) {
            const uint32_t L = bands.left[b], R = bands.right[b];
            if (R <= L) continue;
            // Offset entries: the horizontal one just left of e, the vertical
            // one in the next map row; e walks on linearly.
            uint32_t e = offRowBase + ((((H3 + L) & 511) >> 3) & 31) * 2;
            const uint32_t width = R - L;
            uint32_t x = L;
            bool first = true;
            uint32_t drawn = 0;
            uint32_t s = L + Y * ppl;
            while (drawn < width) {
                uint32_t V = V0, H = H0;
                if (!first || L >= 8) {
                    const uint32_t hEntry = KvrVRAMWord(e - 2);
                    if (mode == 4) {
                        if (hEntry & enableBit) {
                            if (hEntry & 0x8000)
                                V = (hEntry + 1) & g.vMask;
                            else
                                H = hEntry & mask;
                        }
                    } else {
                        const uint32_t vEntry = KvrVRAMWord(e + 62);
                        if (vEntry & enableBit) V = (vEntry + 1) & g.vMask;
                        if (hEntry & enableBit) H = hEntry & mask;
                    }
                }
                const uint32_t rowY = g.RowOf(Y, V);
                const uint32_t startLine = (rowY & 7) * 8;
                const uint32_t half = ((rowY & 15) > 7) ? 16 : 0;
                const RowPointers row = RowOf(screens, rowY >> g.rowShift);
                uint32_t hpos = (H + x) & mask;
                const uint32_t quot = hpos >> 3;
                const uint32_t entry = EntryAt(row, quot, g.bigX);
                SetDepth(entry, depth0, depth1);
                const uint32_t t = SubTile(entry, quot, half, g);
                uint32_t count;
                if (first && (hpos & 7)) {
                    const uint32_t off = hpos & 7;
                    count = 8 - off;
                    if (count > width) count = width;
                    plot.clipped(t, s - off, off, count, startLine, 1);
                    s += 8 - off;
                } else if (width - drawn >= 8) {
                    count = 8;
                    plot.tile(t, s, startLine, 1);
                    s += 8;
                } else {
                    count = width - drawn;
                    plot.clipped(t, s, 0, count, startLine, 1);
                    s += 8;
                }
                if (first) {
                    // Later tiles are drawn at 8-pixel steps from the first.
                    x += (hpos & 7) ? 8 - (hpos & 7) : 8;
                } else {
                    x += 8;
                }
                drawn += count;
                first = false;
                e += 2;
            }
        }
    }
}

void KvrDrawBackgroundLayer(uint32_t mode, uint32_t layer, uint8_t depth0, uint8_t depth1) {
    mode &= 7;
    layer &= 3;
    const uint32_t bpp = kBitsPerPixel[mode][layer];
    if (!bpp) return;
    SLayerContext& l = LayerContext;
    KvrSetLayerDepth(bpp);
    l.PaletteBase = mode == 0 ? 32 * layer : 0;
    l.TileDataBase = static_cast<uint32_t>(PPU.Layer[layer].TileBase) * 2;
    l.UpperNameOffset = 0;
    l.DirectColour = (mode == 3 || mode == 4) && layer == 0 && (RenderContext.MathControl & 1);

    if (PPU.BGMosaic[layer] && PPU.Mosaic > 1)
        KvrDrawMosaicBackground(mode, layer, depth0, depth1);
    else if (mode == 2 || mode == 4 || mode == 6)
        KvrDrawOffsetPerTileBackground(mode, layer, depth0, depth1);
    else
        DrawNormal(mode, layer, depth0, depth1);
}
