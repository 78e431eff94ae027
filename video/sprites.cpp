// Sprites: the list of sprites that can show at all, and their drawing in
// list order through the tile plotters.
#include <cstring>

#include "core/registers.h"
#include "video/render_context.h"

namespace {

// (width, height) of the small and the large size per $2101 size code; codes
// 6 and 7 give the console's rectangular 16x32 small sprites.
struct Size {
    uint8_t w, h;
};
constexpr Size kSizes[8][2] = {
    {{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},   {{16, 16}, {32, 32}},
    {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}}, {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}},
};

// 8-pixel slivers of a sprite that lie at least partly on the screen.
inline int32_t VisibleSlivers(int32_t x, int32_t width) {
    int32_t n = 0;
    for (int32_t c = x; c < x + width; c += 8) n += c > -8 && c < 256;
    return n;
}

// The console's limits per line: the first 32 sprites in range (in priority
// order) are kept; their slivers are fetched from the last of them back to
// the first, and only 34 fit, so a crowded line loses the slivers of its
// first sprites.
void MarkLineLimits(uint32_t count, int32_t height) {
    SRenderContext& rc = RenderContext;
    std::memset(rc.OBJLineLimits, 0, sizeof rc.OBJLineLimits);
    rc.OBJLimitedLines = 0;
    if (count <= 32 && count * 8 <= 34) return;  // cannot exceed either limit
    // Every sprite's lines and slivers as running sums: a line whose sprites
    // all together stay within both limits needs no walk in order.
    const int32_t lines = height < 240 ? height : 240;
    if (lines <= 0) return;
    int32_t onLines[241] = {}, sliversOnLines[241] = {};
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t s = static_cast<uint32_t>(rc.OBJOrder[k]);
        const int32_t from = rc.OBJTop[s] > 0 ? rc.OBJTop[s] : 0;
        const int32_t to = rc.OBJTop[s] + rc.OBJHeight[s] < lines ? rc.OBJTop[s] + rc.OBJHeight[s] : lines;
        if (from >= to) continue;
        const int32_t v = VisibleSlivers(PPU.OBJ[s].HPosition, rc.OBJWidth[s]);
        onLines[from]++;
        onLines[to]--;
        sliversOnLines[from] += v;
        sliversOnLines[to] -= v;
    }
    uint32_t onLine[128];
    int32_t sprites = 0, sliversHere = 0;
    for (int32_t y = 0; y < lines; y++) {
        sprites += onLines[y];
        sliversHere += sliversOnLines[y];
        if (sprites <= 32 && sliversHere <= 34) continue;
        uint32_t m = 0, slivers = 0;
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t s = static_cast<uint32_t>(rc.OBJOrder[k]);
            if (y < rc.OBJTop[s] || y >= rc.OBJTop[s] + rc.OBJHeight[s]) continue;
            if (m < 32)
                slivers += static_cast<uint32_t>(VisibleSlivers(PPU.OBJ[s].HPosition, rc.OBJWidth[s]));
            onLine[m++] = s;
        }
        if (m <= 32 && slivers <= 34) continue;
        uint8_t* allowed = rc.OBJSlivers[y];
        std::memset(allowed, 0, 128);
        uint8_t limits = 1;
        if (m > 32) {
            limits |= 0x40;
            m = 32;
        }
        int32_t budget = 34;
        for (uint32_t j = m; j-- > 0;) {
            const uint32_t s = onLine[j];
            const int32_t want = VisibleSlivers(PPU.OBJ[s].HPosition, rc.OBJWidth[s]);
            const int32_t take = want < budget ? want : budget;
            if (take < want) limits |= 0x80;
            allowed[s] = static_cast<uint8_t>(take);
            budget -= take;
        }
        rc.OBJLineLimits[y] = limits;
        rc.OBJLimitedLines = 1;
    }
}

}  // namespace

void KvrPrepareSprites() {
    SRenderContext& rc = RenderContext;
    const Size small = kSizes[PPU.OBJSizeSelect & 7][0];
    const Size large = kSizes[PPU.OBJSizeSelect & 7][1];
    const int32_t height = PPU.ScreenHeight;
    // With OBJ interlace a sprite shows every other row, on half as many lines.
    const bool halfHeight = Memory.FillRAM[REG_SETINI] & 2;
    uint32_t n = 0;
    for (uint32_t k = 0; k < 128; k++) {
        const uint32_t s = (PPU.FirstSprite + k) & 0x7F;
        const SOBJ& o = PPU.OBJ[s];
        const Size S = o.LargeSize ? large : small;
        const int32_t lines = halfHeight ? S.h / 2 : S.h;
        int32_t y = o.VPosition;
        if (y >= height) y -= 256;
        if (o.HPosition < 256 && o.HPosition > -S.w && y < height && y > -lines) {
            rc.OBJOrder[n++] = static_cast<int32_t>(s);
            rc.OBJWidth[s] = S.w;
            rc.OBJHeight[s] = lines;
            rc.OBJTop[s] = y;
        }
    }
    rc.OBJOrder[n] = -1;
    IPPU.OBJChanged = 0;
    rc.OBJListFirst = PPU.FirstSprite;
    rc.OBJListHeight = height;
    rc.OBJListInterlace = halfHeight;
    MarkLineLimits(n, height);
}

void KvrEvaluateSpriteLine(uint8_t line) {
    if (line == 0) PPU.RangeOver = PPU.TimeOver = 0;
    if (KvrSpriteListStale()) KvrPrepareSprites();
    const uint8_t limits = RenderContext.OBJLineLimits[line < 240 ? line : 239];
    if (limits & 0x40) PPU.RangeOver = 1;
    if (limits & 0x80) PPU.TimeOver = 1;
}

bool KvrSpriteListStale() {
    const SRenderContext& rc = RenderContext;
    return IPPU.OBJChanged || rc.OBJListFirst != PPU.FirstSprite || rc.OBJListHeight != PPU.ScreenHeight ||
           rc.OBJListInterlace != ((Memory.FillRAM[REG_SETINI] & 2) != 0);
}

void KvrDrawSprites(bool mathAllowed, uint8_t depthBase) {
    SRenderContext& rc = RenderContext;
    SLayerContext& l = LayerContext;
    KvrSetLayerDepth(4);
    l.TileDataBase = PPU.OBJNameBase;
    l.UpperNameOffset = PPU.OBJNameSelect;
    l.PaletteBase = 128;
    l.DirectColour = 0;
    rc.TestDepth = static_cast<uint8_t>(depthBase + 2);

    const ClipBands* clip = rc.ActiveBands;
    uint32_t bandCount = clip ? clip->Count[4] : 0;
    if (bandCount > 6) bandCount = 6;
    const int32_t first = static_cast<int32_t>(rc.FirstLine), last = static_cast<int32_t>(rc.LastLine);
    const uint32_t ppl = rc.PixelsPerLine;

    const bool halfHeight = rc.OBJListInterlace;
    const int32_t field = IPPU.Field;

    for (uint32_t k = 0; k < 128 && rc.OBJOrder[k] >= 0; k++) {
        const uint32_t n = static_cast<uint32_t>(rc.OBJOrder[k]) & 0x7F;
        const SOBJ& o = PPU.OBJ[n];
        const int32_t top = rc.OBJTop[n], S = rc.OBJWidth[n], SH = rc.OBJHeight[n];
        if (top + SH <= first || top > last) continue;
        if (mathAllowed && (rc.MathSelect & 0x10)) KvrSelectPlotters(o.PaletteNumber < 4);
        const int32_t tiles = S / 8, rows = (halfHeight ? 2 * SH : SH) / 8;
        const uint32_t base = o.TileName | (static_cast<uint32_t>(o.PaletteNumber & 7) << 10) |
                              (o.HFlipped ? 0x4000u : 0) | (o.VFlipped ? 0x8000u : 0);
        rc.WriteDepth = static_cast<uint8_t>(depthBase + 4 + 4 * (o.PriorityLevel & 3));
        const int32_t x0 = o.HPosition;

        for (uint32_t b = 0; b < (bandCount ? bandCount : 1); b++) {
            int32_t L = 0, R = 256;
            if (bandCount) {
                L = static_cast<int32_t>(clip->Left[b][4]);
                R = static_cast<int32_t>(clip->Right[b][4] > 256 ? 256 : clip->Right[b][4]);
            }
            if (R <= L || x0 + S <= L || x0 >= R) continue;
            // Visible screen columns of this sprite in this band.
            const int32_t xs = x0 > L ? x0 : L;
            const int32_t xe = x0 + S < R ? x0 + S : R;
            // `count` lines from picture line y on, showing tile row r (as
            // seen on screen) from its line t on, the first `allowed`
            // visible slivers.
            auto plotRows = [&](int32_t y, int32_t r, int32_t t, int32_t count, int32_t allowed) {
                // Tile row counted from the bottom when flipped.
                const int32_t tileRow = o.VFlipped ? rows - 1 - r : r;
                const uint32_t offsetLine = static_cast<uint32_t>(y) * ppl;
                int32_t sliver = 0;  // visible slivers to the left of column c
                for (int32_t c = 0; c < tiles && x0 + 8 * c < xe; c++) {
                    const int32_t colLeft = x0 + 8 * c;
                    if (colLeft > -8 && colLeft < 256 && sliver++ >= allowed) break;
                    if (colLeft + 8 <= xs) continue;
                    const int32_t tileCol = o.HFlipped ? tiles - 1 - c : c;
                    const uint32_t entry = base + static_cast<uint32_t>(16 * tileRow + tileCol);
                    const int32_t from = xs > colLeft ? xs - colLeft : 0;
                    const int32_t to = xe < colLeft + 8 ? xe - colLeft : 8;
                    const uint32_t offset = offsetLine + static_cast<uint32_t>(colLeft);
                    if (from == 0 && to == 8)
                        rc.PlotTile(entry, offset, static_cast<uint32_t>(t) * 8,
                                    static_cast<uint32_t>(count));
                    else
                        rc.PlotClippedTile(entry, offset, static_cast<uint32_t>(from),
                                           static_cast<uint32_t>(to - from), static_cast<uint32_t>(t) * 8,
                                           static_cast<uint32_t>(count));
                }
            };
            if (halfHeight) {
                // Line y shows sprite row 2 (y - top) plus the field: one line at a time.
                const int32_t from = top > first ? top : first,
                              to = top + SH - 1 < last ? top + SH - 1 : last;
                for (int32_t y = from; y <= to; y++) {
                    const int32_t row = 2 * (y - top) + field;
                    plotRows(y, row >> 3, row & 7, 1, rc.OBJLineLimits[y] ? rc.OBJSlivers[y][n] : 8);
                }
                continue;
            }
            for (int32_t r = 0; r < rows; r++) {
                const int32_t rowTop = top + 8 * r;
                if (rowTop + 7 < first || rowTop > last) continue;
                const int32_t inTile = first > rowTop ? first - rowTop : 0;
                int32_t lines = 8 - inTile;
                if (rowTop + 7 > last) lines -= rowTop + 7 - last;
                if (lines <= 0) continue;
                if (!rc.OBJLimitedLines) {
                    plotRows(rowTop + inTile, r, inTile, lines, 8);
                    continue;
                }
                // Lines the limits leave alone go in runs; a limited line alone.
                for (int32_t t = inTile, end = inTile + lines; t < end;) {
                    const int32_t y = rowTop + t;
                    if (rc.OBJLineLimits[y]) {
                        plotRows(y, r, t, 1, rc.OBJSlivers[y][n]);
                        t++;
                        continue;
                    }
                    int32_t run = 1;
                    while (t + run < end && !rc.OBJLineLimits[rowTop + t + run]) run++;
                    plotRows(y, r, t, run, 8);
                    t += run;
                }
            }
        }
    }
}
