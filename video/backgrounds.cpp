// Background layers of modes 0-6: the normal tile-map walk, the mosaic walk
// and the offset-per-tile walk of modes 2 and 4.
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

// The map entry under tile column quot (in 8-pixel units).
inline uint32_t EntryAt(const RowPointers& r, uint32_t quot, bool big) {
    const uint32_t col = big ? (quot >> 1) & 63 : quot & 63;
    return KvrVRAMWord(((col & 32) ? r.right : r.left) + (col & 31) * 2);
}

// The 8x8 part of a 16x16 entry that column quot and the given half show.
inline uint32_t SubTile(uint32_t entry, uint32_t quot, uint32_t half, bool big) {
    if (!big) return entry;
    const uint32_t v = (entry & 0x8000) ? 16 - half : half;
    const uint32_t h = (entry & 0x4000) ? 1 - (quot & 1) : (quot & 1);
    return (entry + v + h) & 0xFFFF;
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

void DrawNormal(uint32_t layer, uint8_t depth0, uint8_t depth1) {
    SRenderContext& rc = RenderContext;
    const bool big = PPU.Layer[layer].BigTiles;
    const uint32_t mask = big ? 1023 : 511;
    const uint32_t rowShift = big ? 4 : 3;
    const MapScreens screens = ScreensOf(layer);
    const Bands bands = BandsOf(layer);
    const uint32_t ppl = rc.PixelsPerLine;

    for (uint32_t Y = rc.FirstLine; Y <= rc.LastLine;) {
        const uint32_t V = rc.Lines[Y].BG[layer].V;
        const uint32_t H = rc.Lines[Y].BG[layer].H;
        const uint32_t rowInTile = (Y + V) & 7;
        uint32_t run = 1;
        while (run < 8 - rowInTile && Y + run <= rc.LastLine && SameScroll(Y, Y + run, layer)) run++;
        const uint32_t startLine = rowInTile * 8;
        const uint32_t mapRow = (V + Y) >> rowShift;
        const uint32_t half = (((V + Y) & 15) > 7) ? 16 : 0;
        const RowPointers row = RowOf(screens, mapRow);

        for (uint32_t b = 0; b < bands.count; b++) {
            const uint32_t L = bands.left[b], R = bands.right[b];
            if (R <= L) continue;
            uint32_t s = L + Y * ppl;
            const uint32_t hpos = (H + L) & mask;
            uint32_t quot = hpos >> 3;
            const uint32_t width = R - L;
            uint32_t count = 0;
            auto plotEntry = [&]() {
                const uint32_t e = EntryAt(row, quot, big);
                SetDepth(e, depth0, depth1);
                return SubTile(e, quot, half, big);
            };
            if (hpos & 7) {
                const uint32_t off = hpos & 7;
                count = 8 - off;
                if (count > width) count = width;
                s -= off;
                const uint32_t e = plotEntry();
                rc.PlotClippedTile(e, s, off, count, startLine, run);
                quot = (quot + 1) & (mask >> 3);
                s += 8;
            }
            const uint32_t rest = width - count;
            for (uint32_t t = rest >> 3; t > 0; t--) {
                const uint32_t e = plotEntry();
                rc.PlotTile(e, s, startLine, run);
                quot = (quot + 1) & (mask >> 3);
                s += 8;
            }
            if (rest & 7) {
                const uint32_t e = plotEntry();
                rc.PlotClippedTile(e, s, 0, rest & 7, startLine, run);
            }
        }
        Y += run;
    }
}

}  // namespace

void KvrDrawMosaicBackground(uint32_t mode, uint32_t layer, uint8_t depth0, uint8_t depth1) {
    SRenderContext& rc = RenderContext;
    const bool big = PPU.Layer[layer].BigTiles;
    const uint32_t mask = big ? 1023 : 511;
    const uint32_t rowShift = big ? 4 : 3;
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
        const uint32_t source = V + Y - mosaicOffset;
        const uint32_t startLine = (source & 7) * 8;
        const uint32_t half = ((source & 15) > 7) ? 16 : 0;
        const RowPointers row = RowOf(screens, source >> rowShift);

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
            while (x < R) {
                if (x + width >= R) width = R - x;
                const uint32_t quot = (hpos & mask) >> 3;
                const uint32_t e = EntryAt(row, quot, big);
                SetDepth(e, depth0, depth1);
                rc.PlotMosaicBlock(SubTile(e, quot, half, big), s, hpos & 7, width, startLine, run);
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
    const bool big = PPU.Layer[layer].BigTiles;
    const uint32_t mask = big ? 1023 : 511;
    const uint32_t rowShift = big ? 4 : 3;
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
                                V = (hEntry + 1) & mask;
                            else
                                H = hEntry & mask;
                        }
                    } else {
                        const uint32_t vEntry = KvrVRAMWord(e + 62);
                        if (vEntry & enableBit) V = (vEntry + 1) & mask;
                        if (hEntry & enableBit) H = hEntry & mask;
                    }
                }
                const uint32_t rowInTile = (Y + V) & 7;
                const uint32_t startLine = rowInTile * 8;
                const uint32_t half = (((V + Y) & 15) > 7) ? 16 : 0;
                const RowPointers row = RowOf(screens, (V + Y) >> rowShift);
                uint32_t hpos = (H + x) & mask;
                const uint32_t quot = hpos >> 3;
                const uint32_t entry = EntryAt(row, quot, big);
                SetDepth(entry, depth0, depth1);
                const uint32_t t = SubTile(entry, quot, half, big);
                uint32_t count;
                if (first && (hpos & 7)) {
                    const uint32_t off = hpos & 7;
                    count = 8 - off;
                    if (count > width) count = width;
                    rc.PlotClippedTile(t, s - off, off, count, startLine, 1);
                    s += 8 - off;
                } else if (width - drawn >= 8) {
                    count = 8;
                    rc.PlotTile(t, s, startLine, 1);
                    s += 8;
                } else {
                    count = width - drawn;
                    rc.PlotClippedTile(t, s, 0, count, startLine, 1);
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
    else if (mode == 2 || mode == 4)
        KvrDrawOffsetPerTileBackground(mode, layer, depth0, depth1);
    else
        DrawNormal(layer, depth0, depth1);
}
