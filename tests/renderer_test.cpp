// Renderer: tile cache, plotters, colour math, clip bands, background walks,
// Mode 7, sprites and the two batch paths.
#include <algorithm>
#include <vector>

#include "tests/video_fixture.h"

namespace {

using Render = VideoTest;

// Mode 1, BG1 only: map at word $1000, tiles at word 0.
void Mode1BG1(uint8_t mapRegister = 0x10) {
    KvrWritePPURegister(0x01, 0x2105);
    KvrWritePPURegister(mapRegister, 0x2107);
    KvrWritePPURegister(0x00, 0x210B);
    KvrWritePPURegister(0x01, 0x212C);
}

// ---- Tile cache -----------------------------------------------------------

TEST_F(Render, TileCacheInvalidationCoversAllThreeDepths) {
    struct Case {
        uint32_t byte;
    };
    for (uint32_t byte : {0x0000u, 0x0011u, 0x1234u, 0xFFFFu}) {
        for (int d = 0; d < 3; d++) std::memset(IPPU.TileCached[d], 1, 4096 >> d);
        W(0x2115, 0x80);
        W(0x2116, static_cast<uint8_t>(byte >> 1));
        W(0x2117, static_cast<uint8_t>(byte >> 9));
        W((byte & 1) ? 0x2119 : 0x2118, 0x00);
        for (int d = 0; d < 3; d++) {
            const uint32_t tile = byte >> (4 + d);
            EXPECT_EQ(IPPU.TileCached[d][tile], 0) << "byte " << byte << " depth " << d;
            uint32_t cleared = 0;
            for (uint32_t i = 0; i < (4096u >> d); i++) cleared += IPPU.TileCached[d][i] == 0;
            EXPECT_EQ(cleared, 1u);
        }
    }
}

TEST_F(Render, BlankTileIsRejectedUntilWrittenAgain) {
    KvrSetLayerDepth(4);
    LayerContext.TileDataBase = 0;
    EXPECT_EQ(KvrDecodeTile(IPPU.TileCache[1] + 3 * 64, 3 * 32), 2);
    // A byte of the fourth plane set makes pixel 0 of row 7 colour 8.
    VRAMAddress(3 * 16 + 8 + 7);
    W(0x2119, 0x80);
    EXPECT_EQ(IPPU.TileCached[1][3], 0);
    EXPECT_EQ(KvrDecodeTile(IPPU.TileCache[1] + 3 * 64, 3 * 32), 1);
    EXPECT_EQ(IPPU.TileCache[1][3 * 64 + 56], 8);
    EXPECT_EQ(IPPU.TileCache[1][3 * 64 + 57], 0);
}

TEST_F(Render, DecodeUnknownDepthIsBlank) {
    LayerContext.BitsPerPixel = 3;
    EXPECT_EQ(KvrDecodeTile(IPPU.TileCache[0], 0), 2);
}

// ---- Plotters -------------------------------------------------------------

class Plotters : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        ColumnTile2(0x0000);  // tile 0: pixel x has colour x & 3
        for (int i = 1; i < 4; i++) Colour(static_cast<uint8_t>(i), static_cast<uint16_t>(i));
        SLayerContext& l = LayerContext;
        KvrSetLayerDepth(2);
        l.TileDataBase = 0;
        l.UpperNameOffset = 0;
        l.PaletteBase = 0;
        l.DirectColour = 0;
        SRenderContext& rc = RenderContext;
        std::memset(rc.Depth, 0, 256 * 239);
        for (uint32_t i = 0; i < 256 * 239; i++) rc.MainBuffer[i] = 0x7FFF;
        rc.Out = rc.MainBuffer;
        rc.OutDepth = rc.Depth;
        rc.TestDepth = rc.WriteDepth = 5;
        KvrSelectPlotters(true);
    }
    // Colour index shown at column x of line 0 (-1: untouched).
    static int Shown(uint32_t x) {
        const uint16_t p = RenderContext.MainBuffer[x];
        if (p == 0x7FFF) return -1;
        for (int i = 1; i < 4; i++)
            if (p == IPPU.ScreenColors[i]) return i;
        return -2;
    }
};

TEST_F(Plotters, ClippedPlotWritesOnlyItsColumnsInBothFlipDirections) {
    struct Case {
        uint16_t flip;
        int col3, col4;  // colour index expected at columns 3 and 4
    };
    const Case cases[] = {{0x0000, 3, -1}, {0x4000, -1, 3}};
    // Without flip column 4 has colour 0 (transparent): use start 3 width 2.
    for (const Case& c : cases) {
        SetUp();
        RenderContext.PlotClippedTile(c.flip, 8, 3, 2, 0, 1);
        for (uint32_t x = 0; x < 24; x++) {
            if (x == 11 || x == 12) continue;
            EXPECT_EQ(Shown(x), -1) << "flip " << c.flip << " x " << x;
        }
        EXPECT_EQ(Shown(11), c.col3 == 3 ? 3 : -1);
        // Flipped: screen column 4 shows tile pixel 3, column 3 shows pixel 4 (colour 0).
        EXPECT_EQ(Shown(12), c.col4);
    }
}

TEST_F(Plotters, WholeTileFlipAndDepthTest) {
    RenderContext.PlotTile(0x4000, 0, 0, 2);
    const int expected[8] = {3, 2, 1, -1, 3, 2, 1, -1};
    for (uint32_t x = 0; x < 8; x++) EXPECT_EQ(Shown(x), expected[x]) << x;
    // A pixel whose depth is already as high as TestDepth is kept.
    SetUp();
    RenderContext.Depth[1] = 5;
    RenderContext.PlotTile(0x0000, 0, 0, 1);
    EXPECT_EQ(Shown(1), -1);
    EXPECT_EQ(Shown(2), 2);
}

TEST_F(Plotters, MosaicBlockRepeatsOnePixel) {
    RenderContext.PlotMosaicBlock(0x0000, 10, 2, 5, 0, 3);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 8; x < 18; x++) {
            const bool inside = y < 3 && x >= 10 && x < 15;
            EXPECT_EQ(RenderContext.MainBuffer[y * 256 + x] == IPPU.ScreenColors[2], inside) << x << "," << y;
        }
}

// Colour c drawn at pixel index p by colour-math rule `rule` (-1: plain).
uint16_t CombinedAt(int rule, uint16_t c, uint32_t p) {
    switch (rule) {
        case KVR_MATH_ADD:
            return KvrCombineAt<KVR_MATH_ADD>(c, p);
        case KVR_MATH_ADD_HALF:
            return KvrCombineAt<KVR_MATH_ADD_HALF>(c, p);
        case KVR_MATH_SUB:
            return KvrCombineAt<KVR_MATH_SUB>(c, p);
        case KVR_MATH_SUB_HALF:
            return KvrCombineAt<KVR_MATH_SUB_HALF>(c, p);
        default:
            return c;
    }
}

// The plotter tests' pseudo-random sequence.
struct Random {
    uint32_t seed;
    uint32_t operator()() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    }
};

// An 8-bit layer with its tiles at VRAM 0 and random colours.
void PlotterLayer(Random& next) {
    KvrSetLayerDepth(8);
    SLayerContext& l = LayerContext;
    l.TileDataBase = 0;
    l.UpperNameOffset = 0;
    l.PaletteBase = 0;
    l.DirectColour = 0;
    for (uint32_t i = 0; i < 256; i++) IPPU.ScreenColors[i] = static_cast<uint16_t>(next() & 0x7FFF);
}

// Random main and sub-screen pixels, depth bytes and fixed colour on eight
// lines; the plotters draw into the main screen.
void RandomPlotterBuffers(Random& next) {
    SRenderContext& rc = RenderContext;
    for (uint32_t i = 0; i < 256 * 8; i++) {
        rc.MainBuffer[i] = static_cast<uint16_t>(next() & 0x7FFF);
        rc.SubBuffer[i] = static_cast<uint16_t>(next() & 0x7FFF);
        rc.Depth[i] = static_cast<uint8_t>(next() % 20);
        rc.SubDepth[i] = static_cast<uint8_t>(next() % 4);
    }
    rc.FixedPixel = next() & 0x7FFF;
    rc.Out = rc.MainBuffer;
    rc.OutDepth = rc.Depth;
}

// The eight lines' pixels and depth bytes that differ from the expected
// ones (the first reported).
uint32_t WrongPixels(const std::vector<uint16_t>& expectOut, const std::vector<uint8_t>& expectDepth) {
    const SRenderContext& rc = RenderContext;
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < 256 * 8; i++)
        if (rc.MainBuffer[i] != expectOut[i] || rc.Depth[i] != expectDepth[i]) {
            if (!wrong)
                ADD_FAILURE() << "pixel " << i << " got " << std::hex << rc.MainBuffer[i] << " want "
                              << expectOut[i] << " depth " << int(rc.Depth[i]) << "/" << int(expectDepth[i])
                              << " sub " << rc.SubBuffer[i] << " sd " << int(rc.SubDepth[i]) << " fixed "
                              << rc.FixedPixel;
            wrong++;
        }
    return wrong;
}

// Every plotter set against the per-pixel rule: random tile pixels, depth
// bytes, sub-screen depth and colours, all four flips.
TEST_F(Render, TilePlottersAgreeWithThePixelRule) {
    SRenderContext& rc = RenderContext;
    Random next{99};
    PlotterLayer(next);
    const int rules[] = {-1, KVR_MATH_ADD, KVR_MATH_ADD_HALF, KVR_MATH_SUB, KVR_MATH_SUB_HALF};
    std::vector<uint16_t> expectOut(256 * 8);
    std::vector<uint8_t> expectDepth(256 * 8);
    for (int rule : rules) {
        rc.MathSelect = rule < 0 ? 0 : static_cast<uint8_t>(((rule >> 1) << 7) | ((rule & 1) << 6));
        KvrSelectPlotters(rule < 0);
        for (uint32_t round = 0; round < 80; round++) {
            for (uint32_t b = 0; b < 64; b++) {
                const uint32_t r = next();
                Memory.VRAM[b] = (r & 3) == 0 ? 0 : static_cast<uint8_t>(r >> 2);
            }
            IPPU.TileCached[2][0] = 0;
            uint8_t tile[64];
            KvrDecodeTile(tile, 0);
            RandomPlotterBuffers(next);
            rc.TestDepth = static_cast<uint8_t>(1 + next() % 20);
            rc.WriteDepth = static_cast<uint8_t>(next() % 40);
            const uint32_t flips = (round & 3) << 14;
            const uint32_t startRow = next() % 8, lines = 1 + next() % (8 - startRow);
            const uint32_t x0 = 8 * (next() % 32);
            // Every other group of four rounds: a clipped plot of columns first ..
            // first + width - 1.
            const bool clipped = round & 4;
            const uint32_t first = clipped ? next() % 8 : 0;
            const uint32_t width = clipped ? 1 + next() % (8 - first) : 8;
            for (uint32_t i = 0; i < 256 * 8; i++) {
                expectOut[i] = rc.MainBuffer[i];
                expectDepth[i] = rc.Depth[i];
            }
            for (uint32_t n = 0; n < lines; n++) {
                const uint32_t row = (flips & 0x8000) ? 7 - (startRow + n) : startRow + n;
                for (uint32_t k = first; k < first + width; k++) {
                    const uint32_t v = tile[row * 8 + ((flips & 0x4000) ? 7 - k : k)];
                    const uint32_t p = n * 256 + x0 + k;
                    if (!(rc.TestDepth > rc.Depth[p]) || !v) continue;
                    expectOut[p] = CombinedAt(rule, IPPU.ScreenColors[v], p);
                    expectDepth[p] = rc.WriteDepth;
                }
            }
            if (clipped)
                rc.PlotClippedTile(flips, x0, first, width, startRow * 8, lines);
            else
                rc.PlotTile(flips, x0, startRow * 8, lines);
            ASSERT_EQ(WrongPixels(expectOut, expectDepth), 0u) << "rule " << rule << " round " << round;
        }
    }
}

// The high-resolution plotters (whole tile, clipped tile, a run of one tile
// with priority) against the per-pixel rule: screen column k of a line shows
// pixel 2k + the screen's phase of the tile pair (15 minus that when
// flipped), rows one or two apart (interlace); random tile pixels with blank
// halves, depth bytes (some tests beyond the packed range), sub-screen depth
// and colours.
TEST_F(Render, HiResTilePlottersAgreeWithThePixelRule) {
    SRenderContext& rc = RenderContext;
    SLayerContext& l = LayerContext;
    Random next{7};
    PlotterLayer(next);
    const int rules[] = {-1, KVR_MATH_ADD, KVR_MATH_ADD_HALF, KVR_MATH_SUB, KVR_MATH_SUB_HALF};
    enum Shape { kWhole, kClipped, kRun };
    std::vector<uint16_t> expectOut(256 * 8);
    std::vector<uint8_t> expectDepth(256 * 8);
    for (int rule : rules) {
        rc.MathSelect = rule < 0 ? 0 : static_cast<uint8_t>(((rule >> 1) << 7) | ((rule & 1) << 6));
        KvrSelectPlotters(rule < 0);
        for (uint32_t round = 0; round < 120; round++) {
            // Tiles 0-3 (8-bit), one in four blank.
            for (uint32_t b = 0; b < 256; b++) {
                const uint32_t r = next();
                Memory.VRAM[b] = (r & 3) == 0 ? 0 : static_cast<uint8_t>(r >> 2);
            }
            for (uint32_t t = 0; t < 4; t++)
                if (next() % 4 == 0) std::memset(Memory.VRAM + 64 * t, 0, 64);
            uint8_t tiles[4][64];
            for (uint32_t t = 0; t < 4; t++) {
                IPPU.TileCached[2][t] = 0;
                KvrDecodeTile(tiles[t], 64 * t);
            }
            RandomPlotterBuffers(next);
            rc.HiResPhase = static_cast<uint8_t>(next() & 1);
            // One test in eight beyond the packed range.
            const uint8_t depth = static_cast<uint8_t>(next() % 8 == 0 ? 0x90 : 1 + next() % 20);
            const uint32_t rowStep = round & 8 ? 2 : 1;
            l.RowStep = 8 * rowStep;
            const Shape shape = static_cast<Shape>(round % 3);
            const uint32_t entry = ((next() & 3) << 14) | (next() % 3);
            const uint32_t startRow = next() % 8;
            const uint32_t lines = 1 + next() % ((8 - startRow + rowStep - 1) / rowStep);
            const uint32_t x0 = 8 * (next() % 32);
            const uint32_t first = shape == kClipped ? next() % 8 : 0;
            const uint32_t width = shape == kClipped ? 1 + next() % (8 - first) : 8;
            rc.TestDepth = rc.WriteDepth = depth;
            for (uint32_t i = 0; i < 256 * 8; i++) {
                expectOut[i] = rc.MainBuffer[i];
                expectDepth[i] = rc.Depth[i];
            }
            for (uint32_t n = 0; n < lines; n++) {
                const uint32_t r = startRow + n * rowStep;
                const uint32_t row = (entry & 0x8000) ? 7 - r : r;
                for (uint32_t x = first; x < first + width; x++) {
                    const uint32_t c = 2 * x + rc.HiResPhase;
                    const uint32_t pixel = (entry & 0x4000) ? 15 - c : c;
                    const uint32_t v = tiles[(entry & 3) + pixel / 8][row * 8 + pixel % 8];
                    const uint32_t p = n * 256 + x0 + x;
                    if (!(depth > expectDepth[p]) || !v) continue;
                    expectOut[p] = CombinedAt(rule, IPPU.ScreenColors[v], p);
                    expectDepth[p] = depth;
                }
            }
            if (shape == kClipped) {
                rc.PlotHiResClippedTile(entry, x0, first, width, startRow * 8, lines);
            } else if (shape == kRun) {
                // The other depth for tiles without priority.
                const uint32_t run[1] = {entry | KVR_RUN_PRIORITY};
                rc.PlotHiResTileRun(run, 1, x0, startRow * 8, lines, static_cast<uint8_t>(depth ^ 1), depth);
            } else {
                rc.PlotHiResTile(entry, x0, startRow * 8, lines);
            }
            ASSERT_EQ(WrongPixels(expectOut, expectDepth), 0u)
                << "rule " << rule << " round " << round << " shape " << shape;
        }
    }
    l.RowStep = 8;
}

// ---- Combine rules --------------------------------------------------------

TEST_F(Render, CombineRules) {
    SRenderContext& rc = RenderContext;
    const uint32_t i = 100;
    struct Case {
        KvrMathRule rule;
        uint8_t subDepth;
        uint16_t c, other;
        uint16_t expected;
    };
    const uint16_t c20 = (20 << 10) | (20 << 5) | 20;
    const uint16_t c10 = (10 << 10) | (10 << 5) | 10;
    const uint16_t c30 = (30 << 10) | (30 << 5) | 30;
    const Case cases[] = {
        {KVR_MATH_ADD, 2, c20, c30, 0x7FFF},                            // saturates at 31
        {KVR_MATH_ADD, 1, c20, c10, c30},                               // fixed colour
        {KVR_MATH_ADD_HALF, 2, c20, c10, (15 << 10) | (15 << 5) | 15},  // halved against the sub-screen
        {KVR_MATH_ADD_HALF, 1, c20, c10, c30},                          // not halved against the fixed colour
        {KVR_MATH_SUB, 2, c10, c20, 0},                                 // clamps at 0
        {KVR_MATH_SUB, 2, c30, c10, c20},
        {KVR_MATH_SUB_HALF, 2, c30, c10, c10},
        {KVR_MATH_SUB_HALF, 1, c30, c10, c20},  // not halved against the fixed colour
        {KVR_MATH_ADD, 0, c20, c30, c20},       // no math here
        // Blue overflows into a green that sums to exactly 31: red stays 8 + 14.
        {KVR_MATH_ADD, 2, (8 << 10) | (27 << 5) | 12, (14 << 10) | (4 << 5) | 27,
         (22 << 10) | (31 << 5) | 31},
    };
    for (const Case& k : cases) {
        rc.SubDepth[i] = k.subDepth;
        rc.SubBuffer[i] = k.other;
        rc.FixedPixel = k.other;
        uint16_t got = 0;
        switch (k.rule) {
            case KVR_MATH_ADD:
                got = KvrCombineAt<KVR_MATH_ADD>(k.c, i);
                break;
            case KVR_MATH_ADD_HALF:
                got = KvrCombineAt<KVR_MATH_ADD_HALF>(k.c, i);
                break;
            case KVR_MATH_SUB:
                got = KvrCombineAt<KVR_MATH_SUB>(k.c, i);
                break;
            case KVR_MATH_SUB_HALF:
                got = KvrCombineAt<KVR_MATH_SUB_HALF>(k.c, i);
                break;
        }
        EXPECT_EQ(got, k.expected) << "rule " << k.rule << " subDepth " << int(k.subDepth);
    }
}

// Saturating addition against the per-component sum, for every colour and a
// spread of second colours.
TEST_F(Render, AdditionSaturatesEachComponentExactly) {
    auto exact = [](uint32_t c, uint32_t b) {
        uint32_t r = 0;
        for (uint32_t shift : {0u, 5u, 10u}) {
            const uint32_t s = ((c >> shift) & 31) + ((b >> shift) & 31);
            r |= (s > 31 ? 31 : s) << shift;
        }
        return static_cast<uint16_t>(r);
    };
    uint32_t wrong = 0;
    for (uint32_t c = 0; c < 0x8000; c++)
        for (uint32_t b = 0x0001; b < 0x8000; b += 0x0123) wrong += KvrCombineAdd(c, b) != exact(c, b);
    EXPECT_EQ(wrong, 0u);
}

// ---- Clip bands -----------------------------------------------------------

struct Band {
    uint32_t l, r;
};
std::vector<Band> BandsOf(int screen, int target) {
    std::vector<Band> v;
    const ClipBands& c = IPPU.Clip[screen];
    for (uint32_t b = 0; b < c.Count[target]; b++) v.push_back({c.Left[b][target], c.Right[b][target]});
    return v;
}
bool operator==(const Band& a, const Band& b) { return a.l == b.l && a.r == b.r; }
std::ostream& operator<<(std::ostream& o, const Band& b) { return o << "[" << b.l << "," << b.r << ")"; }

TEST_F(Render, WindowBands) {
    struct Case {
        const char* name;
        uint8_t w1l, w1r, w2l, w2r;
        uint8_t sel;    // $2123 low nibble (BG1)
        uint8_t logic;  // $212A
        std::vector<Band> visible;
    };
    const Case cases[] = {
        {"window 1 not inverted", 10, 20, 1, 0, 0x02, 0, {{0, 10}, {21, 256}}},
        {"window 1 inverted", 10, 20, 1, 0, 0x03, 0, {{10, 21}}},
        {"across 64-pixel words", 63, 192, 1, 0, 0x03, 0, {{63, 193}}},
        {"right edge 255", 200, 255, 1, 0, 0x02, 0, {{0, 200}}},
        {"window 2 like window 1", 1, 0, 10, 20, 0x08, 0, {{0, 10}, {21, 256}}},
        {"full window hides all", 0, 255, 1, 0, 0x02, 0, {{1, 0}}},
        {"empty window hides nothing", 5, 4, 1, 0, 0x02, 0, {}},
        {"XOR", 10, 20, 15, 30, 0x0A, 2, {{0, 10}, {15, 21}, {31, 256}}},
        {"AND", 10, 20, 15, 30, 0x0A, 1, {{0, 15}, {21, 256}}},
    };
    for (const Case& c : cases) {
        SetUp();
        W(0x2126, c.w1l);
        W(0x2127, c.w1r);
        W(0x2128, c.w2l);
        W(0x2129, c.w2r);
        W(0x2123, c.sel);
        W(0x212A, c.logic);
        W(0x212C, 0x01);
        W(0x212E, 0x01);
        KvrBuildClipBands();
        const auto got = BandsOf(0, 0);
        EXPECT_EQ(got.size(), c.visible.size()) << c.name;
        for (size_t i = 0; i < got.size() && i < c.visible.size(); i++) {
            if (c.visible[i].r <= c.visible[i].l)
                EXPECT_LE(got[i].r, got[i].l) << c.name;
            else
                EXPECT_EQ(got[i], c.visible[i]) << c.name;
        }
        // Not window-masked on the sub-screen: no restriction there.
        EXPECT_EQ(IPPU.Clip[1].Count[0], 0u) << c.name;
    }
}

TEST_F(Render, ColourWindowModes) {
    W(0x2126, 50);
    W(0x2127, 99);
    W(0x2125, 0x20);  // window 1 on the colour window
    W(0x2130, 0x40);  // main screen black outside
    KvrBuildClipBands();
    EXPECT_EQ(BandsOf(0, 5), (std::vector<Band>{{50, 100}}));
    // Every main-screen target is restricted to the kept part.
    EXPECT_EQ(BandsOf(0, 0), (std::vector<Band>{{50, 100}}));
    W(0x2130, 0xC0);  // always black
    KvrBuildClipBands();
    for (int t = 0; t < 6; t++) {
        ASSERT_EQ(IPPU.Clip[0].Count[t], 1u);
        EXPECT_LE(IPPU.Clip[0].Right[0][t], IPPU.Clip[0].Left[0][t]);
    }
    W(0x2125, 0x00);  // no window on the colour window
    W(0x2130, 0x40);
    KvrBuildClipBands();
    EXPECT_EQ(IPPU.Clip[0].Count[5], 0u);
}

// ---- Background layers ----------------------------------------------------

TEST_F(Render, MapSizesPlaceTheScreens) {
    // Tiles 1-4 solid colours 1-3 (tile 4 colour 1 of palette 1).
    SolidTile4(16, 1);
    SolidTile4(32, 2);
    SolidTile4(48, 3);
    SolidTile4(64, 4);
    for (int i = 1; i < 5; i++) Colour(static_cast<uint8_t>(i), static_cast<uint16_t>(i * 3));
    // Four screens at words $1000, $1400, $1800, $1C00, each filled with one tile.
    for (uint16_t s = 0; s < 4; s++)
        VRAMFill(static_cast<uint16_t>(0x1000 + s * 0x400), 0x400, static_cast<uint16_t>(s + 1));
    struct Case {
        uint8_t size;
        int left, right, below;  // tile shown at (0,0), at x 256 (scroll), at y 256
    };
    const Case cases[] = {{0, 1, 1, 1}, {1, 1, 2, 1}, {2, 1, 1, 2}, {3, 1, 2, 3}};
    for (const Case& c : cases) {
        Mode1BG1(static_cast<uint8_t>(0x10 | c.size));
        W16(0x210E, 0xFFFF);  // first line shows map row 0
        W16(0x210D, 0);
        Frame();
        EXPECT_EQ(Pixel(0, 0), IPPU.ScreenColors[c.left]) << int(c.size);
        W16(0x210D, 256);
        Frame();
        EXPECT_EQ(Pixel(0, 0), IPPU.ScreenColors[c.right]) << int(c.size);
        W16(0x210D, 0);
        W16(0x210E, 255);
        Frame();
        EXPECT_EQ(Pixel(0, 0), IPPU.ScreenColors[c.below]) << int(c.size);
    }
}

TEST_F(Render, SixteenBySixteenTilesUseFourSubTiles) {
    // Tiles 0x10, 0x11, 0x20, 0x21 solid colours 1, 2, 3, 4.
    SolidTile4(0x10 * 16, 1);
    SolidTile4(0x11 * 16, 2);
    SolidTile4(0x20 * 16, 3);
    SolidTile4(0x21 * 16, 4);
    for (int i = 1; i < 5; i++) Colour(static_cast<uint8_t>(i), static_cast<uint16_t>(i * 5));
    struct Case {
        uint16_t flips;
        int tl, tr, bl, br;
    };
    const Case cases[] = {{0, 1, 2, 3, 4}, {0x4000, 2, 1, 4, 3}, {0x8000, 3, 4, 1, 2}, {0xC000, 4, 3, 2, 1}};
    for (const Case& c : cases) {
        VRAMFill(0x1000, 0x400, static_cast<uint16_t>(0x10 | c.flips));
        Mode1BG1();
        W(0x2105, 0x11);  // BG1 16x16
        W16(0x210E, 0xFFFF);
        Frame();
        EXPECT_EQ(Pixel(0, 0), IPPU.ScreenColors[c.tl]) << c.flips;
        EXPECT_EQ(Pixel(8, 0), IPPU.ScreenColors[c.tr]) << c.flips;
        EXPECT_EQ(Pixel(0, 8), IPPU.ScreenColors[c.bl]) << c.flips;
        EXPECT_EQ(Pixel(15, 15), IPPU.ScreenColors[c.br]) << c.flips;
        EXPECT_EQ(Pixel(16, 16), IPPU.ScreenColors[c.tl]) << c.flips;
    }
}

TEST_F(Render, HorizontalScrollWrapsFromColumn63ToTheLeftScreen) {
    SolidTile4(16, 1);
    SolidTile4(32, 2);
    Colour(1, 0x001F);
    Colour(2, 0x03E0);
    VRAMFill(0x1000, 0x400, 1);  // left screen
    VRAMFill(0x1400, 0x400, 2);  // right screen
    Mode1BG1(0x11);
    W16(0x210E, 0xFFFF);
    W16(0x210D, 62 * 8);
    Frame();
    EXPECT_EQ(Pixel(0, 0), IPPU.ScreenColors[2]);   // column 62
    EXPECT_EQ(Pixel(15, 0), IPPU.ScreenColors[2]);  // column 63
    EXPECT_EQ(Pixel(16, 0), IPPU.ScreenColors[1]);  // column 0 of the left screen
}

// Each map entry's priority bit places its tile against the other layer's:
// mode 1 orders BG1 high, BG2 high, BG1 low, BG2 low. Scrolled by 3, the
// edge tiles are clipped and the middle ones whole.
TEST_F(Render, PriorityBitsOrderTheLayersTileByTile) {
    SolidTile4(16, 1);
    SolidTile4(32, 2);
    Colour(1, 0x001F);
    Colour(2, 0x03E0);
    // Column c: BG1 with priority c & 1, BG2 with priority (c >> 1) & 1.
    VRAMAddress(0x1000);
    for (uint32_t i = 0; i < 0x400; i++) {
        const uint16_t e = static_cast<uint16_t>(1 | ((i & 1) << 13));
        W(0x2118, static_cast<uint8_t>(e));
        W(0x2119, static_cast<uint8_t>(e >> 8));
    }
    VRAMAddress(0x1400);
    for (uint32_t i = 0; i < 0x400; i++) {
        const uint16_t e = static_cast<uint16_t>(2 | (((i >> 1) & 1) << 13));
        W(0x2118, static_cast<uint8_t>(e));
        W(0x2119, static_cast<uint8_t>(e >> 8));
    }
    Mode1BG1();
    W(0x2108, 0x14);
    W(0x212C, 0x03);
    for (uint16_t reg : {0x210D, 0x210F}) W16(reg, 3);
    for (bool linePerBatch : {false, true}) {
        SCOPED_TRACE(linePerBatch ? "a batch per line" : "one batch");
        KvrBeginScreenRefresh();
        for (uint32_t l = 0; l < 224; l++) {
            KvrRecordLineState(static_cast<uint8_t>(l));
            if (linePerBatch) KvrRenderPendingLines();
        }
        KvrFinishScreenRefresh();
        for (uint32_t y : {0u, 4u, 100u})
            for (uint32_t x = 0; x < 256; x++) {
                const uint32_t c = ((x + 3) / 8) & 31;
                const bool bg2 = ((c >> 1) & 1) && !(c & 1);
                ASSERT_EQ(Pixel(x, y), IPPU.ScreenColors[bg2 ? 2 : 1]) << x << ", " << y;
            }
    }
}

TEST_F(Render, VerticalOffsetIsRegisterPlusOne) {
    // Row 0 colour 1, row 1 colour 2: line 0 shows map line 1 with scroll 0.
    VRAMWords(16, {0x00FF, 0xFF00});
    VRAMFill(16 + 2, 6, 0);
    VRAMFill(16 + 8, 8, 0);
    Colour(1, 0x001F);
    Colour(2, 0x03E0);
    VRAMFill(0x1000, 0x400, 1);
    Mode1BG1();
    Frame();
    EXPECT_EQ(Pixel(0, 0), IPPU.ScreenColors[2]);
    EXPECT_EQ(Pixel(0, 7), IPPU.ScreenColors[1]);  // map line 8 = row 0 of the next tile
}

TEST_F(Render, MosaicBlocksAlignToScreenMultiples) {
    // Tile 1: pixel x has colour (x >> 1) & 3 (2 bits in a 4-bit tile).
    VRAMFill(16, 8, 0x0F33);
    VRAMFill(24, 8, 0);
    for (int i = 1; i < 4; i++) Colour(static_cast<uint8_t>(i), static_cast<uint16_t>(i * 7));
    VRAMFill(0x1000, 0x400, 1);
    Mode1BG1();
    W16(0x210E, 0xFFFF);
    W(0x2106, 0x31);  // size 4 on BG1
    // Window restricting BG1 to x >= 6: a 2-pixel block first, then 4-pixel blocks at 8, 12, ...
    W(0x2126, 0);
    W(0x2127, 5);
    W(0x2123, 0x02);
    W(0x212E, 0x01);
    Frame();
    EXPECT_EQ(Pixel(5, 0), IPPU.ScreenColors[0]);
    EXPECT_EQ(Pixel(6, 0), IPPU.ScreenColors[3]);
    EXPECT_EQ(Pixel(7, 0), IPPU.ScreenColors[3]);
    for (uint32_t x = 8; x < 24; x++) EXPECT_EQ(Pixel(x, 0), IPPU.ScreenColors[((x & 4) >> 1)]) << x;
    // Lines of a block show its first line.
    EXPECT_EQ(Pixel(9, 3), Pixel(9, 0));
}

TEST_F(Render, OffsetPerTileSkipsTheFirstColumnAtTheLeftEdge) {
    SolidTile4(16, 1);
    SolidTile4(32, 2);
    Colour(1, 0x001F);
    Colour(2, 0x03E0);
    // BG1 map at $1000: rows 0-15 tile 1, rows 16+ tile 2.
    VRAMFill(0x1000, 16 * 32, 1);
    VRAMFill(0x1000 + 16 * 32, 16 * 32, 2);
    // BG3 map (offset table) at $2000: vertical offsets of 128 for BG1 in row 1.
    VRAMFill(0x2000, 0x400, 0);
    VRAMFill(0x2000 + 32, 32, 0x2000 | 127);  // enable BG1, V = 127 + 1
    W(0x2105, 0x02);
    W(0x2107, 0x10);
    W(0x2109, 0x20);
    W(0x210B, 0x00);
    W(0x212C, 0x01);
    W16(0x210E, 0xFFFF);
    Frame();
    EXPECT_EQ(Pixel(0, 0), IPPU.ScreenColors[1]);  // first column ignores the table
    EXPECT_EQ(Pixel(8, 0), IPPU.ScreenColors[2]);  // later columns take V = 128
    EXPECT_EQ(Pixel(200, 0), IPPU.ScreenColors[2]);
}

// ---- Mode 7 ---------------------------------------------------------------

class Mode7 : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        // Map: tile (col & 15) + 16 (row & 15); tile t solid colour t.
        W(0x2115, 0x00);
        W(0x2116, 0);
        W(0x2117, 0);
        for (uint32_t row = 0; row < 128; row++)
            for (uint32_t col = 0; col < 128; col++)
                W(0x2118, static_cast<uint8_t>((col & 15) + 16 * (row & 15)));
        W(0x2115, 0x80);
        W(0x2116, 0);
        W(0x2117, 0);
        for (uint32_t t = 0; t < 256; t++)
            for (uint32_t p = 0; p < 64; p++) W(0x2119, static_cast<uint8_t>(t));
        for (uint32_t i = 1; i < 256; i++) Colour(static_cast<uint8_t>(i), static_cast<uint16_t>(i * 97));
        W(0x2105, 0x07);
        W(0x212C, 0x01);
        W16(0x211B, 0x0100);
        W16(0x211C, 0);
        W16(0x211D, 0);
        W16(0x211E, 0x0100);
    }
    static uint16_t TileColour(uint32_t px, uint32_t py) {
        return IPPU.ScreenColors[((px >> 3) & 15) + 16 * ((py >> 3) & 15)];
    }
};

TEST_F(Mode7, IdentityShowsPlaneOneLineDown) {
    Frame();
    for (uint32_t y : {0u, 6u, 7u, 100u})
        for (uint32_t x : {0u, 9u, 255u}) EXPECT_EQ(Pixel(x, y), TileColour(x, y + 1)) << x << "," << y;
}

TEST_F(Mode7, RepeatModesOutsideThePlane) {
    W16(0x210D, 1020);
    Frame();
    EXPECT_EQ(Pixel(10, 0), TileColour(6, 1));  // wraps to column 6
    W(0x211A, 0x80);                            // outside transparent
    Colour(0, 0x1234);
    Frame();
    EXPECT_EQ(Pixel(2, 0), TileColour(1022, 1));
    EXPECT_EQ(Pixel(10, 0), IPPU.ScreenColors[0]);
    W(0x211A, 0xC0);  // outside: tile 0 (colour 0 = transparent here); give it pixels
    W(0x2115, 0x80);
    W(0x2116, 0);
    W(0x2117, 0);
    for (uint32_t p = 0; p < 64; p++) W(0x2119, static_cast<uint8_t>(0x40 + p));
    Frame();
    // Pixel x samples tile 0 at ((x + H) & 7, (y + V) & 7).
    EXPECT_EQ(Pixel(10, 0), IPPU.ScreenColors[0x40 + (1 * 8 + ((10 + 1020) & 7))]);
}

TEST_F(Mode7, HorizontalFlipMirrorsTheLine) {
    Frame();
    const uint16_t right = Pixel(255, 5);
    W(0x211A, 0x01);
    Frame();
    EXPECT_EQ(Pixel(0, 5), right);
}

// ---- Sprites --------------------------------------------------------------

class Sprites : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        HideSprites();
        W(0x212C, 0x10);
        W(0x2101, 0x20);  // sizes 8 and 32
        for (uint16_t t = 0; t < 512; t++)
            SolidTile4(static_cast<uint16_t>(t * 16), static_cast<uint8_t>(1 + (t % 15)));
        for (int i = 0; i < 128; i++)
            Colour(static_cast<uint8_t>(128 + i), static_cast<uint16_t>(0x100 + i * 3));
        Colour(0, 0);
    }
    static uint16_t SpriteColour(uint32_t palette, uint32_t tile) {
        return IPPU.ScreenColors[128 + 16 * palette + 1 + (tile % 15)];
    }
};

TEST_F(Sprites, PlacementAtTheEdges) {
    struct Case {
        int x;
        uint8_t y;
        bool large;
        uint32_t probeX, probeY;
        int tile;  // tile expected at the probe, -1 for backdrop
    };
    const Case cases[] = {
        {0, 240, true, 0, 0, 32},  // Y 240 is line -16: tile row 2 shows on line 0
        {0, 240, true, 0, 15, 48},
        {0, 240, true, 0, 16, -1},
        {-8, 50, false, 0, 50, -1},    // size 8 fully off the left edge: the 9-bit X is 504
        {250, 50, false, 250, 50, 0},  // 6 pixels of its first column
        {250, 50, false, 255, 50, 0},
        {-8 & 0x1FF, 50, true, 0, 50, 1},  // 32 wide at -8: column 1 at x 0
        {-8 & 0x1FF, 50, true, 23, 50, 3},
    };
    for (const Case& c : cases) {
        SetUp();
        Sprite(0, c.x, c.y, 0, 0, c.large);
        Frame();
        const uint16_t want =
            c.tile < 0 ? IPPU.ScreenColors[0] : SpriteColour(0, static_cast<uint32_t>(c.tile));
        EXPECT_EQ(Pixel(c.probeX, c.probeY), want)
            << c.x << "," << int(c.y) << " probe " << c.probeX << "," << c.probeY;
    }
}

TEST_F(Sprites, SixteenWideUsesTheNextTilesWithoutWrapping) {
    W(0x2101, 0x00);  // 8 and 16
    Sprite(0, 0, 9, 0x0F, 0, true);
    Frame();
    EXPECT_EQ(Pixel(0, 10), SpriteColour(0, 0x0F));
    EXPECT_EQ(Pixel(8, 10), SpriteColour(0, 0x10));
    EXPECT_EQ(Pixel(0, 18), SpriteColour(0, 0x1F));
    EXPECT_EQ(Pixel(8, 18), SpriteColour(0, 0x20));
}

TEST_F(Sprites, SizeCodesSixAndSevenHaveTallSmallSprites) {
    for (uint8_t code : {0xC0, 0xE0}) {
        SetUp();
        W(0x2101, code);
        // Sprites at y 240 reach lines 0-15 when 32 tall: move the others
        // out of the way, or the per-line limits would drop sprite 0.
        for (uint32_t s = 1; s < 128; s++) Sprite(s, 0, 0xE0, 0, 0, false);
        Sprite(0, 0, 9, 0, 0, false);  // 16 wide, 32 tall
        Frame();
        EXPECT_EQ(Pixel(15, 10), SpriteColour(0, 1)) << int(code);
        EXPECT_EQ(Pixel(16, 10), IPPU.ScreenColors[0]) << int(code);
        EXPECT_EQ(Pixel(0, 9 + 31), SpriteColour(0, 0x30)) << int(code);
        EXPECT_EQ(Pixel(0, 9 + 32), IPPU.ScreenColors[0]) << int(code);
    }
}

// The per-line limits: 32 sprites in range (the later ones in priority order
// dropped) and 34 slivers, fetched from the last kept sprite back to the
// first, so the first sprites lose theirs; $213E reports both per frame.
TEST_F(Sprites, LineLimitsDropSpritesAndSetTheFlags) {
    struct Case {
        const char* what;
        uint32_t count;       // sprites side by side on lines 50-57, sprite 0 leftmost
        bool large;           // 32 pixels wide (4 slivers) instead of 8 (1)
        uint8_t flags;        // $213E bits 7 and 6
        uint32_t firstWidth;  // pixels of sprite 0 drawn
        bool lastDrawn;
    };
    const Case cases[] = {
        {"32 small sprites fit", 32, false, 0x00, 8, true},
        {"the 33rd sprite is dropped", 33, false, 0x40, 8, false},
        {"8 large sprites fit in 34 slivers", 8, true, 0x00, 32, true},
        {"9 large: the first keeps 2 slivers", 9, true, 0x80, 16, true},
        {"10 large: the first loses all 4", 10, true, 0x80, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const int step = c.large ? 24 : 7;  // overlapping so that all fit on the screen
        for (uint32_t s = 0; s < c.count; s++)
            Sprite(s, static_cast<int>(s) * step, 50, static_cast<uint16_t>(s + 1),
                   0x30 - (s == 0 ? 0 : 0x10), c.large);
        Frame();
        EXPECT_EQ(R(0x213E) & 0xC0, c.flags);
        // Sprite 0 is in front wherever it is drawn; its width shows what was kept.
        uint32_t width = 0;
        while (width < 64 && Pixel(width, 52) == SpriteColour(0, 1 + (c.large ? width / 8 : 0))) width++;
        EXPECT_EQ(width, c.firstWidth);
        const uint32_t lastX = (c.count - 1) * step + (c.large ? 31 : 7);
        const bool lastDrawn = Pixel(lastX, 52) != IPPU.ScreenColors[0];
        EXPECT_EQ(lastDrawn, c.lastDrawn);
        // A frame without crowding clears the flags.
        HideSprites();
        Frame();
        EXPECT_EQ(R(0x213E) & 0xC0, 0);
    }
}

TEST_F(Sprites, PriorityRotationPutsFirstSpriteInFront) {
    Sprite(10, 40, 40, 1, 0x00, false);
    Sprite(11, 40, 40, 2, 0x30, false);  // higher priority does not matter between sprites
    Sprite(9, 40, 40, 3, 0x00, false);
    Frame();
    EXPECT_EQ(Pixel(40, 41), SpriteColour(0, 3));  // lowest number first
    W(0x2103, 0x80);
    W(0x2102, 10);
    Frame();
    EXPECT_EQ(PPU.FirstSprite, 10);
    EXPECT_EQ(Pixel(40, 41), SpriteColour(0, 1));
}

TEST_F(Sprites, PriorityAgainstBackgrounds) {
    // BG1 (mode 1) solid colour 1 from palette 0, no priority bit.
    SolidTile4(0x2000, 1);
    VRAMFill(0x1000, 0x400, 0x200);  // tile 0x200 at tile base 0 => word 0x2000
    Colour(1, 0x7FFF);
    W(0x2105, 0x01);
    W(0x2107, 0x10);
    W(0x212C, 0x11);
    Sprite(0, 0, 0, 0, 0x00, false);   // priority 0: behind BG1 (depth 4 < 10)
    Sprite(1, 16, 0, 0, 0x20, false);  // priority 2: in front (12 > 10)
    Frame();
    EXPECT_EQ(Pixel(2, 2), IPPU.ScreenColors[1]);
    EXPECT_EQ(Pixel(18, 2), SpriteColour(0, 0));
}

// ---- High resolution and interlace -------------------------------------------

class HiRes : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        HideSprites();
        // Tiles 1 and 2 side by side make one 16-pixel tile: pixel c of the
        // pair (0-15) has colour 1 + c % 15; palette colour k is red k.
        Tile4(16, [](uint32_t x, uint32_t) { return 1 + x; });
        Tile4(32, [](uint32_t x, uint32_t) { return 1 + (8 + x) % 15; });
        for (int k = 1; k < 16; k++) Colour(static_cast<uint8_t>(k), static_cast<uint16_t>(k));
        Colour(0, 0x7C00);  // backdrop blue
        VRAMFill(0x1000, 0x800, 1);
        W(0x2105, 0x05);  // mode 5, 8x8 tiles
        W(0x2107, 0x10);
        W(0x210B, 0x00);
        W(0x212C, 0x01);
        W(0x212D, 0x01);
    }
    // Red of picture pixel (x, y): the palette colour number drawn there,
    // 0 for the backdrop.
    static int Shown(uint32_t x, uint32_t y) { return (Pixel(x, y) >> 10) & 31; }
    // The colour number of pixel c of the 16-pixel tile.
    static int PairColour(uint32_t c) { return 1 + static_cast<int>(c % 15); }
    // Pseudo high resolution, BG1 (main) red 2 + x on even dots and
    // transparent on odd ones, BG2 (sub) red 20 everywhere, the backdrop red 6.
    void SubAfterMainScene() {
        Tile4(48, [](uint32_t x, uint32_t) { return (x & 1) ? 0 : 1 + x / 2; });
        Tile4(64, [](uint32_t, uint32_t) { return 15; });
        for (int k = 1; k < 5; k++) Colour(static_cast<uint8_t>(k), static_cast<uint16_t>(2 * k));
        Colour(15, 20);
        Colour(0, 6);
        VRAMFill(0x1000, 0x400, 3);
        VRAMFill(0x1400, 0x400, 4);
        W(0x2105, 0x01);
        W(0x2108, 0x14);
        W(0x212C, 0x01);
        W(0x212D, 0x02);
        W(0x2133, 0x08);
    }
};

// Mode 5: the main screen shows the odd pixels of the 512-pixel space, the
// sub-screen the even ones; the scroll counts in dots (two pixels).
TEST_F(HiRes, MainOnOddSubOnEvenColumns) {
    struct Case {
        const char* what;
        uint8_t main, sub;
        uint16_t entry, scroll;
        int first;  // pair pixel shown in column 0; -1: the tile flipped
    };
    const Case cases[] = {
        {"both screens", 1, 1, 1, 0, 0},  {"main only", 1, 0, 1, 0, 0},        {"sub only", 0, 1, 1, 0, 0},
        {"flipped", 1, 1, 0x4001, 0, -1}, {"scrolled one dot", 1, 1, 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VRAMFill(0x1000, 0x800, c.entry);
        W(0x212C, c.main);
        W(0x212D, c.sub);
        W16(0x210D, c.scroll);
        Frame();
        const KvrPicture p = KvrPresentedPicture();
        EXPECT_EQ(p.Width, 512u);
        EXPECT_EQ(p.Height, 224u);
        for (uint32_t x = 0; x < 16; x++) {
            const uint32_t pixel = c.first < 0 ? 15 - x : (c.first + x) % 16;
            const bool shown = (x & 1) ? c.main : c.sub;
            EXPECT_EQ(Shown(x, 5), shown ? PairColour(pixel) : 0) << x;
        }
    }
}

// A blank half of the 16-pixel tile leaves its eight pixels (four dots of
// either screen) to the backdrop; the other half shows as usual, flipped
// or not.
TEST_F(HiRes, BlankHalfLeavesItsPixelsToTheBackdrop) {
    // Tiles 1 and 2 as above; tiles 0, 3 and 4 blank.
    VRAMFill(0, 16, 0);
    VRAMFill(48, 32, 0);
    auto tileColour = [](uint32_t tile, uint32_t x) {
        return tile == 1 ? 1 + static_cast<int>(x) : tile == 2 ? PairColour(8 + x) : 0;
    };
    struct Case {
        const char* what;
        uint16_t entry;
    };
    const Case cases[] = {
        {"left blank", 0x0000},           {"right blank", 0x0002}, {"left blank, flipped", 0x4000},
        {"right blank, flipped", 0x4002}, {"both blank", 0x0003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VRAMFill(0x1000, 0x800, c.entry);
        Frame();
        ASSERT_EQ(KvrPresentedPicture().Width, 512u);
        for (uint32_t x = 0; x < 32; x++) {
            const uint32_t pixel = (c.entry & 0x4000) ? 15 - x % 16 : x % 16;
            EXPECT_EQ(Shown(x, 5), tileColour((c.entry & 0x3FF) + pixel / 8, pixel % 8)) << x;
        }
    }
}

// Pseudo-high-resolution in mode 1: BG1 on the main screen in the odd
// columns, BG2 on the sub-screen in the even ones. With colour math a
// sub-screen pixel goes through the math of the main-screen pixel before it;
// the first of a line is shown as it is.
TEST_F(HiRes, PseudoHighResolutionInterleavesTheScreens) {
    // BG1: tile 1 (colours 1-8 across), BG2: tile 3 (colours 9 + x % 7).
    Tile4(48, [](uint32_t x, uint32_t) { return 9 + x % 7; });
    VRAMFill(0x1400, 0x400, 3);
    W(0x2105, 0x01);
    W(0x2108, 0x14);
    W(0x212C, 0x01);
    W(0x212D, 0x02);
    struct Case {
        const char* what;
        uint8_t setini, cgadsub;
        uint32_t width;
    };
    const Case cases[] = {
        {"normal mode 1", 0x00, 0x00, 256},
        {"pseudo-high-resolution", 0x08, 0x00, 512},
        {"with halved addition on BG1", 0x08, 0x41, 512},
    };
    auto bg1 = [](uint32_t x) { return static_cast<int>(1 + x % 8); };
    auto bg2 = [](uint32_t x) { return static_cast<int>(9 + (x % 8) % 7); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W(0x2133, c.setini);
        W(0x2130, 0x02);  // colour math with the sub-screen
        W(0x2131, c.cgadsub);
        Frame();
        EXPECT_EQ(KvrPresentedPicture().Width, c.width);
        for (uint32_t x = 0; x < 8; x++) {
            if (c.width == 256) {
                EXPECT_EQ(Shown(x, 9), bg1(x)) << x;
                continue;
            }
            const bool halve = c.cgadsub;
            const int main = halve ? (bg1(x) + bg2(x)) / 2 : bg1(x);
            const int sub = halve && x > 0 ? (bg2(x) + bg1(x - 1)) / 2 : bg2(x);
            EXPECT_EQ(Shown(2 * x + 1, 9), main) << x;
            EXPECT_EQ(Shown(2 * x, 9), sub) << x;
        }
    }
    W(0x2133, 0);
    W(0x2131, 0);
}

// The sub-screen pixel of dot x takes the colour math of the main-screen
// pixel of dot x - 1: its layer's flag, its colour as the operand, its
// forced black.
TEST_F(HiRes, SubPixelTakesTheMathOfTheMainPixelBefore) {
    SubAfterMainScene();
    struct Case {
        const char* what;
        uint8_t cgwsel, cgadsub, subLayers;
    };
    const Case cases[] = {
        {"halved addition on BG1", 0x02, 0x41, 0x02},
        {"and on the backdrop", 0x02, 0x61, 0x02},
        {"halved subtraction", 0x02, 0xC1, 0x02},
        {"the fixed colour as operand", 0x00, 0x21, 0x02},
        {"main screen always black", 0xC2, 0x41, 0x02},
        {"transparent sub-screen: the fixed colour, unhalved", 0x02, 0x41, 0x00},
    };
    const int fixed = 3;
    W(0x2132, 0x20 | fixed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W(0x2130, c.cgwsel);
        W(0x2131, c.cgadsub);
        W(0x212D, c.subLayers);
        Frame();
        const bool black = (c.cgwsel & 0xC0) == 0xC0;
        const bool clear = !c.subLayers;
        for (uint32_t x = 1; x < 8; x++) {
            const uint32_t p = x - 1;
            const bool layer = !(p & 1);
            const int main = layer ? 2 + static_cast<int>(p) : 6;
            const bool flag = layer ? (c.cgadsub & 1) : (c.cgadsub & 0x20);
            const bool withMain = (c.cgwsel & 2) && !clear;
            const int operand = withMain ? main : fixed;
            const int sub = black ? 0 : clear ? 6 : 20;
            int want = sub;
            if (flag) {
                const int d = (c.cgadsub & 0x80) ? std::max(sub - operand, 0) : sub + operand;
                const bool halve = (c.cgadsub & 0x40) && (withMain || !(c.cgwsel & 2));
                want = halve ? d / 2 : std::min(d, 31);
            }
            EXPECT_EQ(Shown(2 * x, 3), want) << x;
        }
    }
    W(0x2133, 0);
    W(0x2130, 0);
    W(0x2131, 0);
}

// The colour window of a dot's sub-screen pixel is the one of the
// main-screen pixel before it: the sub-screen pixel is black where that
// pixel is forced black, and takes colour math only where that pixel may;
// with colour math and without.
TEST_F(HiRes, SubPixelTakesTheColourWindowOfTheMainPixelBefore) {
    SubAfterMainScene();
    // The colour window: dots 3-5.
    W(0x2126, 3);
    W(0x2127, 5);
    W(0x2125, 0x20);
    const int fixed = 3;
    W(0x2132, 0x20 | fixed);
    struct Case {
        const char* what;
        uint8_t cgwsel, cgadsub;
    };
    const Case cases[] = {
        {"black outside, no math", 0x42, 0x00},
        {"black inside, no math", 0x82, 0x00},
        {"black outside, halved addition", 0x42, 0x61},
        {"math inside", 0x12, 0x61},
        {"math outside, the fixed colour as operand", 0x20, 0x61},
        {"black inside, math outside, subtraction", 0xA2, 0xA1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W(0x2130, c.cgwsel);
        W(0x2131, c.cgadsub);
        Frame();
        ASSERT_EQ(KvrPresentedPicture().Width, 512u);
        EXPECT_EQ(Shown(0, 3), 20);  // the first of a line as it is
        auto in = [](uint32_t mode, bool inside) { return mode == 0 || (mode == 1) == inside; };
        for (uint32_t x = 1; x < 8; x++) {
            const uint32_t p = x - 1;
            const bool inside = p >= 3 && p <= 5;
            const bool kept = (c.cgwsel >> 6) != 3 && in(c.cgwsel >> 6, inside);
            const bool allowed = ((c.cgwsel >> 4) & 3) != 3 && in((c.cgwsel >> 4) & 3, inside);
            const bool layer = !(p & 1);
            const int main = layer ? 2 + static_cast<int>(p) : 6;
            const bool flag = layer ? (c.cgadsub & 1) : (c.cgadsub & 0x20);
            const int sub = kept ? 20 : 0;
            int want = sub;
            if (flag && allowed) {
                const int operand = (c.cgwsel & 2) ? main : fixed;
                const int d = (c.cgadsub & 0x80) ? std::max(sub - operand, 0) : sub + operand;
                want = (c.cgadsub & 0x40) ? d / 2 : std::min(d, 31);
            }
            EXPECT_EQ(Shown(2 * x, 3), want) << x;
        }
    }
    W(0x2125, 0);
    W(0x2133, 0);
    W(0x2130, 0);
    W(0x2131, 0);
}

// Picture sizes: 512 wide with any high-resolution line (the others doubled)
// or interlace, twice the lines when interlaced.
TEST_F(HiRes, PictureSizes) {
    struct Case {
        uint8_t mode, setini;
        uint32_t width, height;
    };
    const Case cases[] = {
        {1, 0x00, 256, 224}, {1, 0x04, 256, 239}, {5, 0x00, 512, 224}, {6, 0x00, 512, 224},
        {1, 0x08, 512, 224}, {1, 0x01, 512, 448}, {5, 0x05, 512, 478},
    };
    for (const Case& c : cases) {
        W(0x2105, c.mode);
        W(0x2133, c.setini);
        Frame(PPU.ScreenHeight);
        const KvrPicture p = KvrPresentedPicture();
        EXPECT_EQ(p.Width, c.width) << int(c.mode) << " " << int(c.setini);
        EXPECT_EQ(p.Height, c.height) << int(c.mode) << " " << int(c.setini);
        EXPECT_GE(p.Pitch, p.Width * 2);
    }
    W(0x2133, 0);
}

TEST_F(HiRes, NormalLinesOfAMixedFrameAreDoubled) {
    W(0x2105, 0x01);
    KvrBeginScreenRefresh();
    for (uint8_t l = 0; l < 100; l++) KvrRecordLineState(l);
    W(0x2105, 0x05);  // mode 5 from line 100 on
    for (uint8_t l = 100; l < 224; l++) KvrRecordLineState(l);
    KvrFinishScreenRefresh();
    ASSERT_EQ(KvrPresentedPicture().Width, 512u);
    for (uint32_t x = 0; x < 8; x++) {
        EXPECT_EQ(Shown(2 * x, 50), static_cast<int>(1 + x)) << x;  // mode 1: tile 1 alone
        EXPECT_EQ(Shown(2 * x + 1, 50), static_cast<int>(1 + x)) << x;
        EXPECT_EQ(Shown(x, 150), PairColour(x)) << x;
    }
}

// Interlace: a field's lines fill every other row of the woven picture; in
// modes 5 and 6 the backgrounds show the field's own rows too.
TEST_F(HiRes, FieldsFillTheirRows) {
    // Tiles with colour 1 + row on every pixel, the pair and a mode 1 tile alike.
    Tile4(16, [](uint32_t, uint32_t y) { return 1 + y; });
    Tile4(32, [](uint32_t, uint32_t y) { return 1 + y; });
    struct Case {
        const char* what;
        uint8_t mode;
        bool fieldRows;  // the background rows follow the picture rows
    };
    const Case cases[] = {{"mode 5", 0x05, true}, {"mode 1", 0x01, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W(0x2105, c.mode);
        W(0x2133, 0x01);
        W16(0x210E, 0xFFFE);  // mode 5: picture row r shows background row r
        Frame();
        Frame();  // both fields woven
        const uint8_t field = Memory.FillRAM[0x213F] >> 7;
        for (uint32_t r = 0; r < 16; r++) {
            // Mode 1 line y shows background row y - 1 (the register plus one).
            const uint32_t row = c.fieldRows ? r : ((r / 2) + 0xFFFF) & 7;
            EXPECT_EQ(Shown(8, r), static_cast<int>(1 + row % 8)) << r << " field " << int(field);
        }
        // The field just drawn fills its own rows: odd ones for field 1.
        Colour(static_cast<uint8_t>(1 + (c.fieldRows ? field ^ 1 : 7)), 0);
        Frame();
        const uint32_t drawn = field ^ 1;
        EXPECT_EQ(Shown(8, drawn), 0);
        EXPECT_NE(Shown(8, drawn ^ 1), 0);
        for (int k = 1; k < 16; k++) Colour(static_cast<uint8_t>(k), static_cast<uint16_t>(k));
    }
    W(0x2133, 0);
}

// A frame after one of another size has no earlier field to weave with: its
// lines fill both rows.
TEST_F(HiRes, FirstInterlacedFrameFillsBothRows) {
    Tile4(16, [](uint32_t, uint32_t y) { return 1 + y; });
    Tile4(32, [](uint32_t, uint32_t y) { return 1 + y; });
    W16(0x210E, 0xFFFE);
    Frame();  // 512 x 224
    W(0x2133, 0x01);
    Frame();
    const uint8_t field = Memory.FillRAM[0x213F] >> 7;
    for (uint32_t y = 0; y < 4; y++) {
        EXPECT_EQ(Shown(0, 2 * y), Shown(0, 2 * y + 1)) << y;
        EXPECT_EQ(Shown(0, 2 * y), static_cast<int>(1 + (2 * y + field) % 8)) << y;
    }
    W(0x2133, 0);
}

// OBJ interlace: a sprite shows every other row, those of the field, on half
// as many lines.
TEST_F(HiRes, ObjInterlaceShowsTheFieldsRows) {
    W(0x2105, 0x01);
    W(0x212C, 0x10);
    W(0x2101, 0x00);  // sprites 8 and 16 at word 0
    // Sprite tile 5 (word 80): colour 1 + row.
    Tile4(80, [](uint32_t, uint32_t y) { return 1 + y; });
    for (int k = 0; k < 16; k++) Colour(static_cast<uint8_t>(128 + k), static_cast<uint16_t>(k));
    struct Case {
        uint8_t setini;
        uint8_t attr;  // vertical flip in bit 7
    };
    for (const Case c : {Case{0x02, 0x00}, Case{0x02, 0x80}, Case{0x03, 0x00}, Case{0x00, 0x00}}) {
        W(0x2133, c.setini);
        Sprite(0, 0, 20, 5, c.attr, false);
        Frame();
        const uint32_t field = Memory.FillRAM[0x213F] >> 7;
        const bool interlaced = c.setini & 1;
        const bool half = c.setini & 2;
        for (uint32_t k = 0; k < 9; k++) {
            const uint32_t y = interlaced ? 2 * (20 + k) + field : 20 + k;
            int want = 0;
            if (half ? k < 4 : k < 8) {
                uint32_t row = half ? 2 * k + field : k;
                if (c.attr & 0x80) row = 7 - row;
                want = static_cast<int>(1 + row);
            }
            EXPECT_EQ(Shown(0, y), want) << int(c.setini) << " " << int(c.attr) << " line " << k;
        }
    }
    W(0x2133, 0);
}

// Mosaic in modes 5 and 6: blocks of M pixels of the 512-pixel space from
// its left edge, each the colour of its first pixel on both screens.
TEST_F(HiRes, MosaicBlocksCountPixelsOfThe512Space) {
    for (uint8_t size : {2, 3, 4}) {
        W(0x2106, static_cast<uint8_t>(((size - 1) << 4) | 1));
        Frame();
        for (uint32_t x = 0; x < 16; x++)
            EXPECT_EQ(Shown(x, 0), PairColour(x / size * size)) << int(size) << " column " << x;
    }
    W(0x2106, 0);
}

// Windows are counted in dots: a dot's two pixels are hidden together.
TEST_F(HiRes, WindowsHideBothHalvesOfADot) {
    W(0x2126, 2);
    W(0x2127, 4);
    W(0x2123, 0x02);  // window 1 on BG1
    W(0x212E, 0x01);
    W(0x212F, 0x01);
    Frame();
    for (uint32_t x = 0; x < 12; x++) {
        const bool hidden = x >= 4 && x < 10;
        EXPECT_EQ(Shown(x, 0), hidden ? 0 : PairColour(x)) << x;
    }
}

// Colour math on high-resolution lines gives the same picture whether or not
// a colour window covering every dot is set (one keeps the whole line on
// both screens): layers of every depth, sprites of all palettes, both
// operands, all four rules, transparent sub-screen dots and the backdrop.
TEST_F(HiRes, ColourWindowOverEveryDotChangesNothing) {
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    // Tiles 1-3 (4-bit at words 16-63) and 2-bit tiles at word $2000 on:
    // patterns with transparent pixels; maps mixing palettes, priorities, flips.
    Tile4(16, [](uint32_t x, uint32_t y) { return (3 * x + y) % 16; });
    Tile4(32, [](uint32_t x, uint32_t y) { return (x + 5 * y) % 13; });
    Tile4(48, [](uint32_t x, uint32_t y) { return (x * y) % 16; });
    VRAMFill(0x2000, 64, 0x5AC3);
    for (uint16_t map : {0x1000, 0x1400, 0x1800}) {
        VRAMAddress(map);
        for (uint32_t i = 0; i < 0x400; i++) {
            const uint16_t e = static_cast<uint16_t>((1 + next() % 3) | (next() & 0xFC00));
            W(0x2118, static_cast<uint8_t>(e));
            W(0x2119, static_cast<uint8_t>(e >> 8));
        }
    }
    for (int k = 0; k < 256; k++) Colour(static_cast<uint8_t>(k), static_cast<uint16_t>(next()));
    for (uint32_t s = 0; s < 8; s++)
        Sprite(s, static_cast<int>(30 * s) - 8, static_cast<uint8_t>(10 * s),
               static_cast<uint16_t>(1 + s % 3),
               static_cast<uint8_t>((s << 1) | ((s & 3) << 4) | ((s & 1) << 6)), s & 1);
    W(0x2107, 0x10);
    W(0x2108, 0x14);
    W(0x2109, 0x18);
    W(0x210B, 0x00);
    W(0x210C, 0x02);
    W(0x2132, 0x20 | 9);
    W(0x2132, 0x40 | 17);
    W(0x2132, 0x80 | 4);
    W(0x2126, 0);
    W(0x2127, 255);
    struct Case {
        uint8_t mode, setini, main, sub, cgwsel, cgadsub;
        bool opaqueBG3 = false;  // its 2-bit tiles filled: a sub-screen without transparent pixels
    };
    const Case cases[] = {
        {0x01, 0x08, 0x01, 0x02, 0x02, 0x61},        // the demos: halved addition on BG1 and the backdrop
        {0x09, 0x08, 0x15, 0x06, 0x02, 0x25},        // BG3 in front, sprites without math
        {0x01, 0x08, 0x13, 0x14, 0x02, 0xA3},        // subtraction
        {0x00, 0x08, 0x0F, 0x1F, 0x02, 0xEF},        // mode 0, halved subtraction
        {0x01, 0x08, 0x11, 0x00, 0x02, 0x41},        // nothing on the sub-screen
        {0x01, 0x08, 0x03, 0x06, 0x00, 0x63},        // the fixed colour as the addend
        {0x03, 0x08, 0x11, 0x12, 0x03, 0x31},        // direct colour, sprites with math
        {0x05, 0x00, 0x11, 0x02, 0x02, 0x43},        // mode 5
        {0x01, 0x08, 0x01, 0x04, 0x02, 0x61, true},  // an opaque sub-screen
        {0x01, 0x08, 0x01, 0x06, 0x02, 0x02},        // math only on a layer the main screen lacks
    };
    const uint8_t windows[] = {0x40, 0x10};  // main screen black / sub-screen math outside the window
    std::vector<uint16_t> open(512 * 224);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " cgadsub " << int(c.cgadsub));
        W(0x2105, c.mode);
        W(0x2133, c.setini);
        W(0x212C, c.main);
        W(0x212D, c.sub);
        W(0x2131, c.cgadsub);
        W(0x2125, 0x00);
        W(0x2130, c.cgwsel);
        VRAMFill(0x2000, 64, c.opaqueBG3 ? 0xFFFF : 0x5AC3);
        Frame();
        ASSERT_EQ(KvrPresentedPicture().Width, 512u);
        for (uint32_t y = 0; y < 224; y++)
            for (uint32_t x = 0; x < 512; x++) open[y * 512 + x] = Pixel(x, y);
        for (uint8_t w : windows) {
            W(0x2125, 0x20);
            W(0x2130, static_cast<uint8_t>(c.cgwsel | w));
            Frame();
            uint32_t differ = 0;
            for (uint32_t y = 0; y < 224; y++)
                for (uint32_t x = 0; x < 512; x++) differ += Pixel(x, y) != open[y * 512 + x];
            EXPECT_EQ(differ, 0u) << "window " << int(w);
        }
    }
    W(0x2125, 0);
    W(0x2130, 0);
    W(0x2131, 0);
    W(0x2133, 0);
}

// ---- Batches --------------------------------------------------------------

TEST_F(Render, ResetStateAgreesWithTheMirror) {
    KvrResetVideoRegisters();
    W(0x2126, 0x00);  // a left edge of 0 must take effect after reset
    EXPECT_EQ(PPU.Window1Left, 0);
    W(0x2100, 0x0F);  // leaving forced blanking with one write
    EXPECT_EQ(PPU.ForcedBlanking, 0);
}

TEST_F(Render, ForcedBlankingGivesBlackLinesInBothPaths) {
    Colour(0, 0x7FFF);
    for (uint8_t transparency : {1, 0}) {
        Settings.Transparency = transparency;
        W(0x2100, 0x8F);
        Frame();
        EXPECT_EQ(Pixel(0, 0), 0) << int(transparency);
        EXPECT_EQ(Pixel(255, 223), 0) << int(transparency);
        W(0x2100, 0x0F);
        Frame();
        EXPECT_EQ(Pixel(0, 0), Host(0x7FFF)) << int(transparency);
    }
    Settings.Transparency = 1;
}

TEST_F(Render, TransparencyOffDrawsSubScreenOnlyLayersWhenMathIsUsed) {
    SolidTile4(16, 1);
    Colour(1, 0x001F);
    Colour(0, 0);
    VRAMFill(0x1000, 0x400, 1);
    Mode1BG1();
    W(0x212C, 0x00);
    W(0x212D, 0x01);  // BG1 only on the sub-screen
    Settings.Transparency = 0;
    Frame();
    EXPECT_EQ(Pixel(5, 5), 0);  // no colour math: not drawn
    W(0x2131, 0x20);            // math on the backdrop only
    Frame();
    EXPECT_EQ(Pixel(5, 5), IPPU.ScreenColors[1]);
    Settings.Transparency = 1;
}

TEST_F(Render, AddsSubScreenAndFixedColour) {
    SolidTile4(16, 1);
    Colour(1, 10);  // red 10
    Colour(0, 0);
    VRAMFill(0x1000, 0x400, 1);
    Mode1BG1();
    W(0x2131, 0x01);      // add on BG1
    W(0x2132, 0x20 | 5);  // fixed red 5
    Frame();
    EXPECT_EQ(Pixel(3, 3), 15 << 10);
    // Backdrop addition with a black backdrop shows the fixed colour exactly.
    W(0x212C, 0x00);
    W(0x2131, 0x20);
    W(0x2132, 0x20 | 7);
    Frame();
    EXPECT_EQ(Pixel(3, 3), 7 << 10);
}

// Halving: the fixed colour as the addend is halved like a sub-screen pixel;
// as the backdrop of a transparent sub-screen it is not.
TEST_F(Render, HalvingAgainstTheFixedColour) {
    SolidTile4(16, 1);
    VRAMFill(0x1000, 0x400, 1);
    struct Case {
        const char* what;
        uint8_t cgwsel, cgadsub, subLayers;
        uint16_t backdrop;  // console colour
        uint8_t fixedRed;
        uint16_t expected;  // picture colour
    };
    const Case cases[] = {
        {"backdrop + fixed, halved", 0x00, 0x60, 0x00, 20, 10, 15 << 10},
        {"backdrop - fixed, halved", 0x00, 0xE0, 0x00, 20, 10, 5 << 10},
        {"black fixed still halves", 0x00, 0x60, 0x00, 20, 0, 10 << 10},
        {"fixed behind a transparent sub-screen, not halved", 0x02, 0x60, 0x00, 20, 10, 30 << 10},
        {"BG1 on the sub-screen, halved", 0x02, 0x60, 0x01, 20, 10, 15 << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Colour(0, c.backdrop);
        Colour(1, 10);  // red 10 on BG1
        Mode1BG1();
        W(0x212C, 0x00);  // nothing on the main screen but the backdrop
        W(0x212D, c.subLayers);
        W(0x2130, c.cgwsel);
        W(0x2131, c.cgadsub);
        W(0x2132, 0xE0);  // fixed colour black, then red
        W(0x2132, static_cast<uint8_t>(0x20 | c.fixedRed));
        Frame();
        EXPECT_EQ(Pixel(3, 3), c.expected);
    }
    W(0x2130, 0);
    W(0x2131, 0);
}

TEST_F(Render, FrameNotRenderedLeavesThePicture) {
    Colour(0, 0x001F);
    Frame();
    const uint16_t before = Pixel(0, 0);
    Colour(0, 0x03E0);
    int ends = 0;
    static int* endCounter;
    endCounter = &ends;
    KvrHostServices s = KvrDefaultHostServices();
    s.EndFrame = [](int, int, bool) {
        ++*endCounter;
        return true;
    };
    KvrInstallHostServices(s);
    IPPU.RenderThisFrame = 0;
    Frame();
    EXPECT_EQ(Pixel(0, 0), before);
    EXPECT_EQ(ends, 0);
    IPPU.RenderThisFrame = 1;
    Frame();
    EXPECT_EQ(ends, 1);
    KvrInstallHostServices(KvrDefaultHostServices());
}

TEST_F(Render, LinesBeyondTheScreenAreNotDrawn) {
    Colour(0, 0x001F);
    Frame(224);
    Colour(0, 0x03E0);
    KvrBeginScreenRefresh();
    for (uint32_t l = 0; l < 239; l++) KvrRecordLineState(static_cast<uint8_t>(l));
    KvrFinishScreenRefresh();
    EXPECT_EQ(Pixel(0, 223), Host(0x03E0));
    EXPECT_EQ(Pixel(0, 224), 0);  // never drawn in a 224-line frame
}

}  // namespace

namespace {

// Any register values, any VRAM/OAM/CGRAM contents: every index stays in its
// buffer (meaningful under the sanitizer build).
TEST_F(Render, RandomStateStaysInsideTheBuffers) {
    uint32_t seed = 99;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (uint32_t i = 0; i < KVR_VRAM_SIZE; i++) Memory.VRAM[i] = static_cast<uint8_t>(next());
    for (int d = 0; d < 3; d++) std::memset(IPPU.TileCached[d], 0, 4096 >> d);
    for (int frame = 0; frame < 40; frame++) {
        Settings.Transparency = frame & 1;
        KvrBeginScreenRefresh();
        for (uint32_t line = 0; line < 239; line++) {
            for (int k = 0; k < 6; k++) {
                const uint16_t reg = static_cast<uint16_t>(0x2100 + next() % 0x34);
                if (reg == 0x2100 && (next() & 3)) continue;  // keep the screen on most of the time
                W(reg, static_cast<uint8_t>(next()));
            }
            KvrRecordLineState(static_cast<uint8_t>(line));
        }
        KvrFinishScreenRefresh();
    }
    Settings.Transparency = 1;
    SUCCEED();
}

}  // namespace
