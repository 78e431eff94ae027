// Sprites: the list of sprites that can show at all, built when OAM or the
// sizes change, with each line's sprites as a mask; their drawing in list
// order through the tile plotters, batch by batch.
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

// Bit k of line y's pair: the k-th sprite of the list (OBJOrder) covers
// line y. Built with the list, so a batch finds its sprites without a walk
// over all of them.
uint64_t gOnLine[240][2];
// The lines any listed sprite covers lie in gFirstLine .. gLastLine.
int32_t gFirstLine, gLastLine;

// The screen columns xs .. xe - 1 of a sprite inside a band, with the
// tile columns they touch (from .. to - 1) and those they cover whole.
struct Span {
    int32_t xs, xe;
    int32_t from, to, wholeFrom, wholeTo;
};

inline Span SpanOf(int32_t x, int32_t width, int32_t left, int32_t right) {
    Span s;
    s.xs = x > left ? x : left;
    s.xe = x + width < right ? x + width : right;
    s.from = (s.xs - x) >> 3;
    s.to = (s.xe - x + 7) >> 3;
    s.wholeFrom = (s.xs - x + 7) >> 3;
    s.wholeTo = (s.xe - x) >> 3;
    return s;
}

// What drawing needs of the k-th sprite of the list, taken from OAM with it.
struct ListedSprite {
    uint32_t base;  // entry of the top left tile: name, palette, flips
    int32_t x, top, lines;
    int32_t tiles, rows;   // 8-pixel columns and rows of the whole sprite
    int32_t firstVisible;  // first column on the screen: the line limits count slivers from it
    Span screen;           // without windows
    uint32_t n;
    uint8_t depth;  // above the sprite layer's base, by priority
    bool hflip, vflip, plainPalette;
};
ListedSprite gListed[128];

// 8-pixel slivers of a sprite that lie at least partly on the screen.
inline int32_t VisibleSlivers(int32_t x, int32_t width) {
    int32_t n = 0;
    for (int32_t c = x; c < x + width; c += 8) n += c > -8 && c < 256;
    return n;
}

// The console's limits per line: the first 32 sprites in range (in priority
// order) are kept; their slivers are fetched from the last of them back to
// the first, and only 34 fit, so a crowded line loses the slivers of its
// first sprites. A crowded line's sprites come from its mask (built first).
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
        for (uint32_t h = 0; h < 2; h++) {
            for (uint64_t bits = gOnLine[y][h]; bits; bits &= bits - 1) {
                const uint32_t s = static_cast<uint32_t>(rc.OBJOrder[64 * h + __builtin_ctzll(bits)]);
                if (m < 32)
                    slivers += static_cast<uint32_t>(VisibleSlivers(PPU.OBJ[s].HPosition, rc.OBJWidth[s]));
                onLine[m++] = s;
            }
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

// What every sprite of a batch is drawn with.
struct Batch {
    int32_t first, last;
    uint32_t ppl;
    KvrPlotTileLineFn plotLine;
    KvrPlotClippedFn plotClipped;
};

// Lines y .. y + count - 1 of a sprite in a band: tile row r (as seen on
// screen) from its line t on, the first `allowed` visible slivers.
[[gnu::always_inline]] inline void PlotSpriteRow(const ListedSprite& s, const Span& span, const Batch& batch,
                                                 int32_t y, int32_t r, int32_t t, int32_t count,
                                                 int32_t allowed) {
    // Tile row counted from the bottom when flipped, column from the right.
    const uint32_t rowEntry =
        s.base + static_cast<uint32_t>(16 * (s.vflip ? s.rows - 1 - r : r) + (s.hflip ? s.tiles - 1 : 0));
    const int32_t step = s.hflip ? -1 : 1;
    const uint32_t offsetLine = static_cast<uint32_t>(y) * batch.ppl;
    const uint32_t startLine = static_cast<uint32_t>(t) * 8, lines = static_cast<uint32_t>(count);
    const int32_t end = s.firstVisible + allowed < span.to ? s.firstVisible + allowed : span.to;
    auto part = [&](int32_t c) {
        const int32_t colLeft = s.x + 8 * c;
        const int32_t from = span.xs > colLeft ? span.xs - colLeft : 0;
        const int32_t to = span.xe < colLeft + 8 ? span.xe - colLeft : 8;
        batch.plotClipped(rowEntry + static_cast<uint32_t>(c * step),
                          offsetLine + static_cast<uint32_t>(colLeft), static_cast<uint32_t>(from),
                          static_cast<uint32_t>(to - from), startLine, lines);
    };
    int32_t c = span.from;
    if (c < span.wholeFrom && c < end) part(c++);
    const int32_t wholeEnd = span.wholeTo < end ? span.wholeTo : end;
    if (c < wholeEnd) {
        batch.plotLine(rowEntry + static_cast<uint32_t>(c * step), step, static_cast<uint32_t>(wholeEnd - c),
                       offsetLine + static_cast<uint32_t>(s.x + 8 * c), startLine, lines);
        c = wholeEnd;
    }
    if (c < end) part(c);
}

// The batch's lines of a sprite in a band.
void DrawSpriteSpan(const ListedSprite& s, const Span& span, const Batch& batch) {
    const SRenderContext& rc = RenderContext;
    // The sprite's lines in the batch, counted from its top.
    const int32_t y0 = (batch.first > s.top ? batch.first : s.top) - s.top;
    const int32_t y1 = (batch.last < s.top + s.lines - 1 ? batch.last : s.top + s.lines - 1) - s.top;
    if (rc.OBJListInterlace) {
        // Line y shows sprite row 2 (y - top) plus the field: one line at a time.
        for (int32_t y = y0; y <= y1; y++) {
            const int32_t row = 2 * y + IPPU.Field;
            const int32_t line = s.top + y;
            PlotSpriteRow(s, span, batch, line, row >> 3, row & 7, 1,
                          rc.OBJLineLimits[line] ? rc.OBJSlivers[line][s.n] : 8);
        }
        return;
    }
    for (int32_t r = y0 >> 3; r <= y1 >> 3; r++) {
        const int32_t rowTop = s.top + 8 * r;
        const int32_t inTile = r == y0 >> 3 ? y0 & 7 : 0;
        const int32_t lines = (r == y1 >> 3 ? y1 & 7 : 7) + 1 - inTile;
        if (!rc.OBJLimitedLines) {
            PlotSpriteRow(s, span, batch, rowTop + inTile, r, inTile, lines, 8);
            continue;
        }
        // Lines the limits leave alone go in runs; a limited line alone.
        for (int32_t t = inTile, end = inTile + lines; t < end;) {
            const int32_t y = rowTop + t;
            if (rc.OBJLineLimits[y]) {
                PlotSpriteRow(s, span, batch, y, r, t, 1, rc.OBJSlivers[y][s.n]);
                t++;
                continue;
            }
            int32_t run = 1;
            while (t + run < end && !rc.OBJLineLimits[rowTop + t + run]) run++;
            PlotSpriteRow(s, span, batch, y, r, t, run, 8);
            t += run;
        }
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
    // Each sprite's first line and the line after its last, then the lines
    // between filled in one pass.
    uint64_t starts[241][2] = {}, ends[241][2] = {};
    gFirstLine = 240;
    gLastLine = -1;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t s = static_cast<uint32_t>(rc.OBJOrder[k]);
        const SOBJ& o = PPU.OBJ[s];
        ListedSprite& d = gListed[k];
        d.base = o.TileName | (static_cast<uint32_t>(o.PaletteNumber & 7) << 10) |
                 (o.HFlipped ? 0x4000u : 0) | (o.VFlipped ? 0x8000u : 0);
        d.x = o.HPosition;
        d.top = rc.OBJTop[s];
        d.lines = rc.OBJHeight[s];
        d.tiles = rc.OBJWidth[s] / 8;
        d.rows = (halfHeight ? 2 * d.lines : d.lines) / 8;
        d.firstVisible = d.x < 0 ? (-d.x) >> 3 : 0;
        d.screen = SpanOf(d.x, 8 * d.tiles, 0, 256);
        d.n = s;
        d.depth = static_cast<uint8_t>(4 + 4 * (o.PriorityLevel & 3));
        d.hflip = o.HFlipped;
        d.vflip = o.VFlipped;
        d.plainPalette = o.PaletteNumber < 4;
        const uint64_t bit = 1ull << (k & 63);
        const int32_t from = d.top > 0 ? d.top : 0, to = d.top + d.lines < 240 ? d.top + d.lines : 240;
        starts[from][k >> 6] |= bit;
        ends[to][k >> 6] |= bit;
        if (from < gFirstLine) gFirstLine = from;
        if (to - 1 > gLastLine) gLastLine = to - 1;
    }
    uint64_t on[2] = {};
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t h = 0; h < 2; h++) {
            on[h] = (on[h] & ~ends[y][h]) | starts[y][h];
            gOnLine[y][h] = on[h];
        }
    }
    IPPU.OBJChanged = 0;
    rc.OBJListFirst = PPU.FirstSprite;
    rc.OBJListHeight = height;
    rc.OBJListInterlace = halfHeight;
    MarkLineLimits(n, height);
}

namespace {

// The console's per-frame flags of $213E take in the limits met on a line.
inline void FlagLineLimits(uint8_t line) {
    const uint8_t limits = RenderContext.OBJLineLimits[line < 240 ? line : 239];
    if (limits & 0x40) PPU.RangeOver = 1;
    if (limits & 0x80) PPU.TimeOver = 1;
}

// Out of line, so that a line whose list is still good keeps nothing live
// across a call.
[[gnu::noinline]] void PrepareAndFlagLine(uint8_t line) {
    KvrPrepareSprites();
    FlagLineLimits(line);
}

}  // namespace

void KvrEvaluateSpriteLine(uint8_t line) {
    if (line == 0) PPU.RangeOver = PPU.TimeOver = 0;
    if (KvrSpriteListStale()) [[unlikely]]
        PrepareAndFlagLine(line);
    else
        FlagLineLimits(line);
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
    Batch batch{rc.FirstLine < 240 ? static_cast<int32_t>(rc.FirstLine) : 240,
                rc.LastLine < 240 ? static_cast<int32_t>(rc.LastLine) : 239, rc.PixelsPerLine,
                rc.PlotTileLine, rc.PlotClippedTile};
    const bool perSpriteMath = mathAllowed && (rc.MathSelect & 0x10);

    // The sprites on any line of the batch, in list order.
    uint64_t onBatch[2] = {};
    const int32_t from = batch.first > gFirstLine ? batch.first : gFirstLine;
    const int32_t to = batch.last < gLastLine ? batch.last : gLastLine;
    for (int32_t y = from; y <= to; y++) {
        onBatch[0] |= gOnLine[y][0];
        onBatch[1] |= gOnLine[y][1];
    }
    for (uint32_t half = 0; half < 2; half++) {
        for (uint64_t bits = onBatch[half]; bits; bits &= bits - 1) {
            const ListedSprite& s = gListed[64 * half + static_cast<uint32_t>(__builtin_ctzll(bits))];
            if (perSpriteMath) {
                KvrSelectPlotters(s.plainPalette);
                batch.plotLine = rc.PlotTileLine;
                batch.plotClipped = rc.PlotClippedTile;
            }
            rc.WriteDepth = static_cast<uint8_t>(depthBase + s.depth);
            if (!bandCount) {
                DrawSpriteSpan(s, s.screen, batch);
                continue;
            }
            for (uint32_t b = 0; b < bandCount; b++) {
                const int32_t L = static_cast<int32_t>(clip->Left[b][4]);
                const int32_t R = static_cast<int32_t>(clip->Right[b][4] > 256 ? 256 : clip->Right[b][4]);
                if (R <= L || s.x + 8 * s.tiles <= L || s.x >= R) continue;
                DrawSpriteSpan(s, SpanOf(s.x, 8 * s.tiles, L, R), batch);
            }
        }
    }
}
