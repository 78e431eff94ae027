// Frame cycle, per-line capture and the batch driver of the line-batched
// renderer; the screen drawer with its layer order and depth values.
#include "video/renderer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/cpu65c816.h"
#include "core/host_services.h"
#include "core/registers.h"
#include "core/settings.h"
#include "video/render_context.h"

SIPPU IPPU;
SRenderContext RenderContext;
SLayerContext LayerContext;
uint16_t KvrDirectColourMap[8][256];

namespace {

constexpr uint32_t kWidth = KVR_SCREEN_WIDTH;
inline uint16_t* MainLine(uint32_t y) { return RenderContext.MainBuffer + y * RenderContext.PixelsPerLine; }
inline uint16_t* SubLine(uint32_t y) { return RenderContext.SubBuffer + y * RenderContext.PixelsPerLine; }
inline uint8_t* DepthLine(uint32_t y) { return RenderContext.Depth + y * RenderContext.PixelsPerLine; }
inline uint8_t* SubDepthLine(uint32_t y) { return RenderContext.SubDepth + y * RenderContext.PixelsPerLine; }

inline void Fill(uint16_t* p, uint32_t n, uint16_t v) {
    for (uint32_t i = 0; i < n; i++) p[i] = v;
}

inline bool Designated(uint8_t layers, int bit) { return (layers >> bit) & 1; }

// The background layers of a mode with their depth pairs (without, with priority).
struct LayerDepth {
    uint8_t layer, d0, d1;
};
struct ModeLayers {
    uint8_t count;
    LayerDepth l[4];
};
constexpr ModeLayers kModeLayers[7] = {
    {4, {{0, 10, 14}, {1, 9, 13}, {2, 3, 6}, {3, 2, 5}}},
    {3, {{0, 10, 14}, {1, 9, 13}, {2, 3, 6}, {}}},
    {2, {{0, 5, 13}, {1, 2, 9}, {}, {}}},
    {2, {{0, 5, 13}, {1, 2, 9}, {}, {}}},
    {2, {{0, 5, 13}, {1, 2, 9}, {}, {}}},
    {2, {{0, 5, 13}, {1, 2, 9}, {}, {}}},
    {1, {{0, 5, 13}, {}, {}, {}}},
};

// Draws the enabled layers of the current mode. bandsFor picks the clip
// record per layer (the plain path mixes main and sub-screen layers).
template <class SelectBands, class SelectPlotters>
void DrawLayerSet(uint8_t enabled, uint8_t D, bool spriteMath, uint16_t* target, bool mode7Plain,
                  SelectBands bandsFor, SelectPlotters plottersFor) {
    SRenderContext& rc = RenderContext;
    if (enabled & 0x10) {
        bandsFor(4);
        plottersFor(4);
        KvrDrawSprites(spriteMath, D);
    }
    const uint32_t mode = PPU.BGMode & 7;
    if (mode == 7) {
        const bool extbg = Memory.FillRAM[REG_SETINI] & 0x40;
        if ((enabled & 1) || (extbg && (enabled & 2))) {
            const uint32_t layer = extbg ? 1 : 0;
            bandsFor(0);
            rc.Mode7PixelMask = extbg ? 0x7F : 0xFF;
            rc.TestDepth = rc.WriteDepth = static_cast<uint8_t>(D + (extbg ? 3 : 5));
            const bool math = !mode7Plain && (rc.MathSelect & 1);
            if (rc.FlagPass)
                KvrDrawMode7Flags(target, layer, math);
            else if (!math)
                KvrDrawMode7(target, layer);
            else
                KvrDrawMode7Math(target, layer, KvrMathRuleOf(rc.MathSelect));
        }
        return;
    }
    const ModeLayers& ml = kModeLayers[mode];
    for (uint32_t i = 0; i < ml.count; i++) {
        const LayerDepth& d = ml.l[i];
        if (!(enabled & (1u << d.layer))) continue;
        bandsFor(d.layer);
        plottersFor(d.layer);
        uint8_t d1 = d.d1;
        if (mode <= 1 && d.layer == 2 && PPU.BG3Priority) d1 = 17;
        KvrDrawBackgroundLayer(mode, d.layer, static_cast<uint8_t>(D + d.d0), static_cast<uint8_t>(D + d1));
    }
}

// Transparency off: one picture; layers only on the sub-screen join it
// whenever the game uses colour math at all.
void RenderPlainBatch() {
    SRenderContext& rc = RenderContext;
    const bool blank = PPU.ForcedBlanking;
    const uint16_t back = blank ? 0 : IPPU.ScreenColors[0];
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) Fill(MainLine(y), kWidth, back);
    KvrSelectPlotters(true);
    if (blank) return;
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) std::memset(DepthLine(y), 0, kWidth);
    rc.OutDepth = rc.Depth;
    rc.Out = rc.MainBuffer;
    const uint8_t forced = PPU.BG_Forced;
    const uint8_t enabled = static_cast<uint8_t>(
        ((rc.MainLayers & ~forced) | ((rc.MathSelect & 0x3F) ? rc.SubLayers : 0)) & 0x1F);
    auto bands = [&](int layer) { rc.ActiveBands = &IPPU.Clip[Designated(rc.MainLayers, layer) ? 0 : 1]; };
    rc.HiResPhase = 1;
    DrawLayerSet(enabled, 0, false, rc.MainBuffer, true, bands, [](int) {});
}

// Transparency on, nothing for colour math to change: backdrop and main screen.
void RenderBackdropBatch() {
    SRenderContext& rc = RenderContext;
    const bool blank = PPU.ForcedBlanking;
    const uint16_t back = blank ? 0 : IPPU.ScreenColors[0];
    const ClipBands& main = IPPU.Clip[0];
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) {
        uint16_t* line = MainLine(y);
        if (main.Count[5]) {
            Fill(line, kWidth, 0);
            for (uint32_t b = 0; b < main.Count[5] && b < 6; b++) {
                const uint32_t L = main.Left[b][5], R = main.Right[b][5] > kWidth ? kWidth : main.Right[b][5];
                if (R > L) Fill(line + L, R - L, back);
            }
        } else {
            Fill(line, kWidth, back);
        }
    }
    if (blank) return;
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) std::memset(DepthLine(y), 0, kWidth);
    rc.OutDepth = rc.Depth;
    KvrRenderLayers(rc.MainBuffer, false, true, 0);
}

// The backdrop shows where no layer drew (depth byte 0): each pixel of
// [L, R) keeps its colour or takes value(x), a select without a branch per
// pixel; eight covered pixels in a row are passed with one test.
template <class Value>
inline void FillUncovered(uint16_t* out, const uint8_t* depth, uint32_t L, uint32_t R, Value value) {
    uint32_t x = L;
    for (; x + 8 <= R; x += 8) {
        uint64_t d;
        std::memcpy(&d, depth + x, 8);
        // Bit 7 of each byte set where that byte is 0.
        const uint64_t zero =
            ~(((d & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | d) & 0x8080808080808080ull;
        if (!zero) continue;
        for (uint32_t k = x; k < x + 8; k++) out[k] = depth[k] ? out[k] : value(k);
    }
    for (; x < R; x++) out[x] = depth[x] ? out[x] : value(x);
}

template <KvrMathRule R>
void FillBackdropMath(uint16_t back, uint32_t y, uint32_t L, uint32_t Rt) {
    const SRenderContext& rc = RenderContext;
    const uint32_t base = y * rc.PixelsPerLine;
    const uint8_t* subDepth = rc.SubDepth + base;
    const uint16_t* sub = rc.SubBuffer + base;
    const uint32_t fixed = rc.FixedPixel;
    FillUncovered(rc.MainBuffer + base, rc.Depth + base, L, Rt,
                  [&](uint32_t x) { return KvrCombinePixel<R>(back, subDepth[x], sub[x], fixed); });
}

// The fixed colour ($2132) at the current brightness.
uint32_t FixedColour() {
    const uint8_t* xb = IPPU.XB;
    return (static_cast<uint32_t>(xb[PPU.FixedColourRed & 31]) << 10) |
           (static_cast<uint32_t>(xb[PPU.FixedColourGreen & 31]) << 5) | xb[PPU.FixedColourBlue & 31];
}

// Colour math can show: sub-screen, main screen through the colour-math
// plotters, then the backdrop.
void RenderMathBatch() {
    SRenderContext& rc = RenderContext;
    const ClipBands& main = IPPU.Clip[0];
    const ClipBands& sub = IPPU.Clip[1];
    rc.FixedPixel = FixedColour();
    const uint16_t fixed = static_cast<uint16_t>(rc.FixedPixel);
    const bool mainBands = main.Count[5] != 0;
    // With the fixed colour as the addend ($2130 bit 1 clear) the console
    // halves it like a sub-screen pixel: it stands in the sub-screen with a
    // layer's depth. As the backdrop of a transparent sub-screen it is
    // never halved (depth 1).
    const bool fixedAddend = !(rc.MathControl & 2);
    const uint8_t fixedDepth = fixedAddend ? 2 : 1;
    const bool fillSub = mainBands || fixedAddend;

    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) {
        std::memset(DepthLine(y), 0, kWidth);
        if (sub.Count[5]) {
            std::memset(SubDepthLine(y), 0, kWidth);
            if (fillSub) Fill(SubLine(y), kWidth, 0);
            for (uint32_t b = 0; b < sub.Count[5] && b < 6; b++) {
                const uint32_t L = sub.Left[b][5], R = sub.Right[b][5] > kWidth ? kWidth : sub.Right[b][5];
                if (R <= L) continue;
                std::memset(SubDepthLine(y) + L, fixedDepth, R - L);
                if (fillSub) Fill(SubLine(y) + L, R - L, fixed);
            }
        } else {
            std::memset(SubDepthLine(y), fixedDepth, kWidth);
            if (fillSub) Fill(SubLine(y), kWidth, fixed);
        }
    }

    if ((rc.MathControl & 2) && (rc.SubLayers & 0x1F)) {
        rc.OutDepth = rc.SubDepth;
        KvrRenderLayers(rc.SubBuffer, true, true, 0);
    }
    if (mainBands)
        for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++)
            std::memcpy(MainLine(y), SubLine(y), kWidth * 2);

    rc.OutDepth = rc.Depth;
    KvrRenderLayers(rc.MainBuffer, false, false, 32);

    const uint16_t back = IPPU.ScreenColors[0];
    const bool math = rc.MathSelect & 0x20;
    const KvrMathRule rule = KvrMathRuleOf(rc.MathSelect);
    const bool exactBlack = math && rule == KVR_MATH_ADD && back == 0;
    if (exactBlack && mainBands) return;
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) {
        const uint32_t count = mainBands ? (main.Count[5] > 6 ? 6 : main.Count[5]) : 1;
        for (uint32_t b = 0; b < count; b++) {
            uint32_t L = 0, R = kWidth;
            if (mainBands) {
                L = main.Left[b][5];
                R = main.Right[b][5] > kWidth ? kWidth : main.Right[b][5];
            }
            if (R <= L) continue;
            const uint32_t base = y * rc.PixelsPerLine;
            const uint8_t* depth = rc.Depth + base;
            if (!math) {
                FillUncovered(rc.MainBuffer + base, depth, L, R, [back](uint32_t) { return back; });
            } else if (exactBlack) {
                // Black added to nothing is black; the fixed colour where the
                // sub-screen is transparent, else the sub-screen pixel.
                const uint8_t* subDepth = rc.SubDepth + base;
                const uint16_t* sub = rc.SubBuffer + base;
                FillUncovered(rc.MainBuffer + base, depth, L, R, [&](uint32_t x) {
                    const uint8_t sd = subDepth[x];
                    return static_cast<uint16_t>(sd == 0 ? 0 : sd == 1 ? fixed : sub[x]);
                });
            } else {
                switch (rule) {
                    case KVR_MATH_ADD:
                        FillBackdropMath<KVR_MATH_ADD>(back, y, L, R);
                        break;
                    case KVR_MATH_ADD_HALF:
                        FillBackdropMath<KVR_MATH_ADD_HALF>(back, y, L, R);
                        break;
                    case KVR_MATH_SUB:
                        FillBackdropMath<KVR_MATH_SUB>(back, y, L, R);
                        break;
                    case KVR_MATH_SUB_HALF:
                        FillBackdropMath<KVR_MATH_SUB_HALF>(back, y, L, R);
                        break;
                }
            }
        }
    }
}

bool MathCanShow() {
    const SRenderContext& rc = RenderContext;
    if (PPU.ForcedBlanking) return false;
    if (!(rc.MathSelect & 0x3F)) return false;
    const bool fixedNonZero = PPU.FixedColourRed || PPU.FixedColourGreen || PPU.FixedColourBlue;
    // Halving against the fixed colour shows even when that colour is black.
    const bool fixedHalved = (rc.MathSelect & 0x40) && !(rc.MathControl & 2);
    if (!(((rc.MathControl & 2) && (rc.SubLayers & 0x1F)) || fixedNonZero || fixedHalved)) return false;
    if ((rc.MathControl & 0x30) == 0x30) return false;
    if ((rc.MathControl & 0x30) == 0x10 && IPPU.Clip[1].Count[5] == 0) return false;
    return true;
}

// The main screen of a batch: with colour math where it can show.
void RenderScreens() {
    if (Settings.Transparency && Settings.SixteenBitOutput) {
        if (MathCanShow())
            RenderMathBatch();
        else
            RenderBackdropBatch();
    } else {
        RenderPlainBatch();
    }
}

// A screen drawn with its own layers and windows only (no colour window,
// no colour math) over a background value: the sub-screen as the even
// columns of a high-resolution line show it, the main screen's colours
// before colour math, or (flags) its colour-math flags.
void DrawScreenAlone(uint16_t* out, uint8_t* depth, uint16_t back, bool sub, bool flags) {
    SRenderContext& rc = RenderContext;
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) {
        Fill(out + y * rc.PixelsPerLine, kWidth, back);
        std::memset(depth + y * rc.PixelsPerLine, 0, kWidth);
    }
    if (IPPU.AloneClipStale) {
        KvrBuildAloneClipBands();
        IPPU.AloneClipStale = 0;
    }
    rc.Out = out;
    rc.OutDepth = depth;
    rc.ActiveBands = &IPPU.Clip[sub ? 2 : 3];
    rc.HiResPhase = sub ? 0 : 1;
    rc.FlagPass = flags;
    KvrSelectPlotters(true);
    auto plotters = [&](int layer) {
        if (flags) KvrSelectPlotters(!(rc.MathSelect & (1u << layer)));
    };
    const uint8_t layers = (sub ? rc.SubLayers : rc.MainLayers) & ~PPU.BG_Forced & 0x1F;
    DrawLayerSet(
        layers, 0, flags, out, !flags, [](int) {}, plotters);
    rc.FlagPass = 0;
}

// The rows of the wide picture that line y fills: its field's row when
// interlaced, and the other field's as well when that holds no field yet.
struct WideRows {
    uint16_t* row;
    uint16_t* twin;  // null when the other row keeps its field
};

WideRows WideRowsOf(uint32_t y) {
    uint16_t* const wide = RenderContext.Wide;
    if (!IPPU.LatchedInterlace) return {wide + y * KVR_WIDE_WIDTH, nullptr};
    uint16_t* const even = wide + 2 * y * KVR_WIDE_WIDTH;
    uint16_t* const odd = even + KVR_WIDE_WIDTH;
    if (IPPU.Field) return {odd, IPPU.WeaveFields ? nullptr : even};
    return {even, IPPU.WeaveFields ? nullptr : odd};
}

// Lines of 256 dots into the wide picture, each pixel doubled.
void WidenLines(uint32_t first, uint32_t last) {
    for (uint32_t y = first; y <= last; y++) {
        const WideRows rows = WideRowsOf(y);
        const uint16_t* src = MainLine(y);
        for (uint32_t x = 0; x < kWidth; x++) rows.row[2 * x] = rows.row[2 * x + 1] = src[x];
        if (rows.twin) std::memcpy(rows.twin, rows.row, KVR_WIDE_WIDTH * 2);
    }
}

// What the math of a high-resolution line needs besides the main screen
// with colour math: both screens drawn alone (the sub-screen with its
// depth bytes, which tell where it is transparent) and each main-screen
// pixel's colour-math flag.
struct HiResScratch {
    uint16_t sub[KVR_SCREEN_LINES * KVR_SCREEN_WIDTH];
    uint8_t subDepth[KVR_SCREEN_LINES * KVR_SCREEN_WIDTH];
    uint16_t main[KVR_SCREEN_LINES * KVR_SCREEN_WIDTH];
    uint16_t mathFlags[KVR_SCREEN_LINES * KVR_SCREEN_WIDTH];
} gHiRes;

// Dots inside the bands of a screen's colour window (all dots when it has none).
void ColourWindowDots(const ClipBands& c, uint8_t* inside) {
    if (!c.Count[5]) {
        std::memset(inside, 1, kWidth);
        return;
    }
    std::memset(inside, 0, kWidth);
    for (uint32_t b = 0; b < c.Count[5] && b < 6; b++) {
        const uint32_t R = c.Right[b][5] > kWidth ? kWidth : c.Right[b][5];
        for (uint32_t x = c.Left[b][5]; x < R; x++) inside[x] = 1;
    }
}

// All ones where dot x's sub-screen pixel is kept: where the main-screen
// pixel before it lies inside the colour window (the first of a line always).
void KeptSubDots(uint16_t (&keep)[kWidth]) {
    uint8_t kept[kWidth];
    ColourWindowDots(IPPU.Clip[0], kept);
    keep[0] = 0xFFFF;
    for (uint32_t x = 1; x < kWidth; x++) keep[x] = kept[x - 1] ? 0xFFFF : 0;
}

// Without colour math the batch's rows are the two screens interleaved:
// each dot's sub-screen pixel, black where the main-screen pixel before it
// lies outside the colour window (the first of a line as it is), then its
// main-screen pixel. Masks instead of a branch, so the loop vectorises.
void InterleaveHiResLines() {
    const SRenderContext& rc = RenderContext;
    uint16_t keep[kWidth];
    KeptSubDots(keep);
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) {
        uint16_t* row = WideRowsOf(y).row;
        const uint16_t* main = MainLine(y);
        const uint16_t* sub = SubLine(y);
        for (uint32_t x = 0; x < kWidth; x++) {
            row[2 * x] = sub[x] & keep[x];
            row[2 * x + 1] = main[x];
        }
    }
}

void CopyTwinRows() {
    const SRenderContext& rc = RenderContext;
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) {
        const WideRows rows = WideRowsOf(y);
        if (rows.twin) std::memcpy(rows.twin, rows.row, KVR_WIDE_WIDTH * 2);
    }
}

// Colour math on a high-resolution line sees both screens through their own
// windows alone when neither has colour-window bands; and the main screen's
// colour-math flags follow from its depth bytes, which tell the layers apart,
// unless sprites there take math by palette. Then each screen is drawn once
// and the rest is worked out per dot.
bool EachScreenOnce() {
    const SRenderContext& rc = RenderContext;
    if ((PPU.BGMode & 7) == 7) return false;
    if (IPPU.Clip[0].Count[5] || IPPU.Clip[1].Count[5]) return false;
    const uint8_t mainLayers = rc.MainLayers & ~PPU.BG_Forced & 0x1F;
    return !((mainLayers & 0x10) && (rc.MathSelect & 0x10));
}

// The colour-math flag of a main-screen pixel by its depth byte (0: the
// backdrop; sprites' depths give 0, see EachScreenOnce).
void FlagsByDepth(uint8_t (&flagOf)[256]) {
    const uint8_t select = RenderContext.MathSelect;
    std::memset(flagOf, 0, sizeof flagOf);
    flagOf[0] = (select >> 5) & 1;
    const uint32_t mode = PPU.BGMode & 7;
    const ModeLayers& ml = kModeLayers[mode];
    for (uint32_t i = 0; i < ml.count; i++) {
        const LayerDepth& d = ml.l[i];
        const uint8_t flag = (select >> d.layer) & 1;
        flagOf[d.d0] = flagOf[d.d1] = flag;
        if (mode <= 1 && d.layer == 2) flagOf[17] = flag;
    }
}

// The batch's rows of the wide picture from the two screens drawn alone,
// each dot's main-screen pixel through its colour math and its sub-screen
// pixel through the math of the main-screen pixel before it (as
// RenderMathBatch and ComposeHiResLines would give them). A sub-screen
// layer pixel is the operand (depth 2); where the sub-screen is transparent
// the fixed colour, unhalved (depth 1); with the fixed colour as the addend
// it stands everywhere, halved like a layer.
// The rule R on a and its operand: the fixed colour unhalved where the
// operand is a transparent sub-screen (clear all ones), else op; without
// AddSub the operand is always the fixed colour, halved like a layer.
// Clear: the sub-screen may be transparent somewhere on the line.
template <KvrMathRule R, bool AddSub, bool Clear>
inline uint16_t CombineOperand(uint16_t a, uint16_t op, uint16_t clear, uint16_t fixed) {
    if constexpr (!AddSub) return KvrCombineRule<R>(a, fixed);
    if constexpr (!Clear) return KvrCombineRule<R>(a, op);
    const uint16_t unhalved =
        (R == KVR_MATH_ADD || R == KVR_MATH_ADD_HALF) ? KvrCombineAdd(a, fixed) : KvrCombineSub(a, fixed);
    return static_cast<uint16_t>((unhalved & clear) | (KvrCombineRule<R>(a, op) & ~clear));
}

// One row of the wide picture from the two screens' lines (flag, clear: all
// ones where main pixel x takes math / sub pixel x is transparent).
template <KvrMathRule R, bool AddSub, bool Clear>
void ComposeRow(uint16_t* row, const uint16_t* main, const uint16_t* sub, const uint16_t* flag,
                const uint16_t* clear, uint16_t fixed) {
    auto mainDot = [&](uint32_t x) {
        const uint16_t m = main[x];
        const uint16_t c = CombineOperand<R, AddSub, Clear>(m, sub[x], clear[x], fixed);
        return static_cast<uint16_t>((c & flag[x]) | (m & ~flag[x]));
    };
    row[0] = sub[0];
    row[1] = mainDot(0);
    for (uint32_t x = 1; x < kWidth; x++) {
        const uint32_t p = x - 1;
        const uint16_t s = sub[x];
        const uint16_t c = CombineOperand<R, AddSub, Clear>(s, main[p], clear[p], fixed);
        row[2 * x] = static_cast<uint16_t>((c & flag[p]) | (s & ~flag[p]));
        row[2 * x + 1] = mainDot(x);
    }
}

// The batch's rows of the wide picture from the two screens drawn alone,
// each dot's main-screen pixel through its colour math and its sub-screen
// pixel through the math of the main-screen pixel before it (as
// RenderMathBatch and ComposeHiResLines would give them): with the other
// screen's pixel as the operand, or the fixed colour. Selects by masks, no
// branch per dot.
template <KvrMathRule R, bool AddSub>
void ComposeEachScreenOnce(const uint8_t (&flagOf)[256], int uniform) {
    const SRenderContext& rc = RenderContext;
    const uint16_t fixed = static_cast<uint16_t>(FixedColour());
    uint16_t flag[kWidth], clear[kWidth];
    if (uniform >= 0) Fill(flag, kWidth, static_cast<uint16_t>(0u - uniform));
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) {
        const uint8_t* depth = DepthLine(y);
        const uint8_t* subDepth = SubDepthLine(y);
        if (uniform < 0)
            for (uint32_t x = 0; x < kWidth; x++) flag[x] = static_cast<uint16_t>(0u - flagOf[depth[x]]);
        uint16_t anyClear = 0;
        for (uint32_t x = 0; x < kWidth; x++) {
            clear[x] = static_cast<uint16_t>(subDepth[x] ? 0 : 0xFFFF);
            anyClear |= clear[x];
        }
        uint16_t* row = WideRowsOf(y).row;
        if (anyClear)
            ComposeRow<R, AddSub, true>(row, MainLine(y), SubLine(y), flag, clear, fixed);
        else
            ComposeRow<R, AddSub, false>(row, MainLine(y), SubLine(y), flag, clear, fixed);
    }
}

// compose.template operator()<R, AddSub>() for the batch's colour-math rule
// and operand (AddSub: the sub-screen rather than the fixed colour).
template <class Compose>
void WithMathRule(Compose compose) {
    const bool addSub = RenderContext.MathControl & 2;
    auto withRule = [&]<KvrMathRule R>() {
        if (addSub)
            compose.template operator()<R, true>();
        else
            compose.template operator()<R, false>();
    };
    switch (KvrMathRuleOf(RenderContext.MathSelect)) {
        case KVR_MATH_ADD:
            withRule.template operator()<KVR_MATH_ADD>();
            break;
        case KVR_MATH_ADD_HALF:
            withRule.template operator()<KVR_MATH_ADD_HALF>();
            break;
        case KVR_MATH_SUB:
            withRule.template operator()<KVR_MATH_SUB>();
            break;
        case KVR_MATH_SUB_HALF:
            withRule.template operator()<KVR_MATH_SUB_HALF>();
            break;
    }
}

// The one colour-math flag every main-screen pixel of the batch has, or -1
// when they differ: the backdrop's, and each main layer's (sprites there
// never take math, see EachScreenOnce).
int UniformFlag() {
    const SRenderContext& rc = RenderContext;
    const uint8_t layers = rc.MainLayers & ~PPU.BG_Forced & 0x1F;
    const bool backdrop = rc.MathSelect & 0x20;
    return (rc.MathSelect & layers) == (backdrop ? layers : 0) ? backdrop : -1;
}

void RenderHiResEachScreenOnce() {
    SRenderContext& rc = RenderContext;
    DrawScreenAlone(rc.SubBuffer, rc.SubDepth, IPPU.ScreenColors[0], true, false);
    DrawScreenAlone(rc.MainBuffer, rc.Depth, IPPU.ScreenColors[0], false, false);
    uint8_t flagOf[256];
    FlagsByDepth(flagOf);
    const int uniform = UniformFlag();
    WithMathRule([&]<KvrMathRule R, bool AddSub>() { ComposeEachScreenOnce<R, AddSub>(flagOf, uniform); });
    CopyTwinRows();
}

// The batch's rows of the wide picture with colour math: a dot's sub-screen
// pixel (as kept, see KeptSubDots) goes out before its main-screen pixel,
// through the colour math of the main-screen pixel before it (dot x - 1):
// its flag, its colour window and the operand, that pixel's colour before
// colour math or the fixed colour; the first of a line goes out as it is.
// Selects by masks, no branch per dot.
template <KvrMathRule R, bool AddSub>
void ComposeHiResLines() {
    const SRenderContext& rc = RenderContext;
    const uint16_t fixed = static_cast<uint16_t>(FixedColour());
    uint16_t keep[kWidth];
    KeptSubDots(keep);
    uint8_t allowed[kWidth];
    ColourWindowDots(IPPU.Clip[1], allowed);
    for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) {
        uint16_t* row = WideRowsOf(y).row;
        const uint32_t base = y * rc.PixelsPerLine;
        const uint16_t* main = MainLine(y);
        const uint16_t* sub = gHiRes.sub + base;
        const uint8_t* subDepth = gHiRes.subDepth + base;
        const uint16_t* before = gHiRes.main + base;
        const uint16_t* flags = gHiRes.mathFlags + base;
        row[0] = sub[0];
        row[1] = main[0];
        for (uint32_t x = 1; x < kWidth; x++) {
            const uint32_t p = x - 1;
            const uint16_t s = sub[x] & keep[x];
            const uint16_t clear = subDepth[p] ? 0 : 0xFFFF;
            const uint16_t math = (flags[p] && allowed[p]) ? 0xFFFF : 0;
            const uint16_t c = CombineOperand<R, AddSub, true>(s, before[p], clear, fixed);
            row[2 * x] = static_cast<uint16_t>((c & math) | (s & ~math));
            row[2 * x + 1] = main[x];
        }
    }
}

// A high-resolution batch: the sub-screen in the even columns, the main
// screen (with colour math against the sub-screen as in any mode) in the
// odd ones.
void RenderHiResBatch() {
    SRenderContext& rc = RenderContext;
    if (Settings.Transparency && Settings.SixteenBitOutput && MathCanShow() && EachScreenOnce()) {
        RenderHiResEachScreenOnce();
        return;
    }
    // Colour math shows only without forced blanking; the main screen's
    // drawing with colour math redraws the sub-screen.
    const bool math = Settings.Transparency && Settings.SixteenBitOutput && MathCanShow();
    if (math) {
        const uint16_t back = IPPU.ScreenColors[0];
        DrawScreenAlone(gHiRes.sub, gHiRes.subDepth, back, true, false);
        DrawScreenAlone(gHiRes.main, rc.Depth, back, false, false);
        DrawScreenAlone(gHiRes.mathFlags, rc.Depth, (rc.MathSelect & 0x20) ? 1 : 0, false, true);
    } else if (PPU.ForcedBlanking) {
        for (uint32_t y = rc.FirstLine; y <= rc.LastLine; y++) Fill(SubLine(y), kWidth, 0);
    } else {
        DrawScreenAlone(rc.SubBuffer, rc.SubDepth, IPPU.ScreenColors[0], true, false);
    }
    RenderScreens();
    if (math)
        WithMathRule([]<KvrMathRule R, bool AddSub>() { ComposeHiResLines<R, AddSub>(); });
    else
        InterleaveHiResLines();
    CopyTwinRows();
}

// From the first high-resolution line on, the frame is put together in the
// wide picture; its earlier lines are widened.
void MakeFrameWide() {
    if (IPPU.DoubleWidthPixels) return;
    IPPU.DoubleWidthPixels = 1;
    IPPU.RenderedScreenWidth = KVR_WIDE_WIDTH;
    if (RenderContext.FirstLine > 0) WidenLines(0, RenderContext.FirstLine - 1);
}

}  // namespace

void KvrSetRenderBuffers(uint16_t* mainBuffer, uint16_t* subBuffer, uint8_t* depth, uint8_t* subDepth,
                         uint32_t linePitch, uint16_t* widePicture) {
    SRenderContext& rc = RenderContext;
    rc.MainBuffer = mainBuffer;
    rc.SubBuffer = subBuffer;
    rc.Wide = widePicture;
    rc.Depth = depth;
    rc.SubDepth = subDepth;
    rc.LinePitch = rc.SurfacePitch = linePitch;
    rc.PixelsPerLine = linePitch / 2;
    rc.PixelsPerLineDouble = linePitch;
}

KvrPicture KvrPresentedPicture() {
    const SRenderContext& rc = RenderContext;
    if (IPPU.PresentedWide) return {rc.Wide, KVR_WIDE_WIDTH, IPPU.PresentedHeight, KVR_WIDE_WIDTH * 2};
    return {rc.MainBuffer, KVR_SCREEN_WIDTH, IPPU.PresentedHeight, rc.LinePitch};
}

bool KvrGraphicsInit() {
    KvrForgetPicture();
    SRenderContext& rc = RenderContext;
    KvrBuildBitplaneTables();
    rc.SurfacePitch = rc.LinePitch;
    // The buffers are separate allocations: the distance is kept as an
    // integer and the drawers address SubDepth directly.
    rc.SubDepthOffset =
        static_cast<int32_t>(reinterpret_cast<intptr_t>(rc.SubDepth) - reinterpret_cast<intptr_t>(rc.Depth));
    PPU.BG_Forced = 0;
    IPPU.OBJChanged = 1;
    if (Settings.Transparency) Settings.SixteenBitOutput = 1;
    IPPU.DirectColourStale = 1;
    rc.Mode7PixelMask = 0xFF;
    rc.OBJListFirst = rc.OBJListHeight = -1;
    KvrSelectPlotters(true);
    rc.PixelsPerLine = rc.LinePitch / 2;
    rc.PixelsPerLineDouble = rc.LinePitch;
    KvrRefreshColours();
    return true;
}

void KvrFillDirectColourTable() {
    for (uint32_t p = 0; p < 8; p++) {
        for (uint32_t j = 0; j < 256; j++) {
            const uint32_t r = ((j & 7) << 2) | ((p & 1) << 1);
            const uint32_t g = ((j & 0x38) >> 1) | (p & 2);
            const uint32_t b = ((j & 0xC0) >> 3) | (p & 4);
            KvrDirectColourMap[p][j] = static_cast<uint16_t>((r << 10) | (g << 5) | b);
        }
    }
    IPPU.DirectColourStale = 0;
}

void KvrBeginScreenRefresh() {
    // The field bit of $213F turns over at every frame's start (the loop's).
    if (!IPPU.RenderThisFrame) return;
    if (!KvrHostBeginFrame()) {
        IPPU.RenderThisFrame = 0;
        return;
    }
    SRenderContext& rc = RenderContext;
    IPPU.CurrentLine = IPPU.PreviousLine = 0;
    IPPU.MaxBrightness = PPU.Brightness;
    // An interlaced frame is woven into the wide picture with the previous
    // field, when the picture holds one of the same size.
    IPPU.LatchedInterlace = Memory.FillRAM[REG_SETINI] & 1;
    IPPU.Field = (Memory.FillRAM[REG_STAT78] >> 7) & 1;
    IPPU.DoubleWidthPixels = IPPU.LatchedInterlace;
    IPPU.RenderedScreenWidth = IPPU.DoubleWidthPixels ? KVR_WIDE_WIDTH : KVR_SCREEN_WIDTH;
    IPPU.RenderedScreenHeight = PPU.ScreenHeight * (IPPU.LatchedInterlace ? 2u : 1u);
    IPPU.WeaveFields =
        IPPU.LatchedInterlace && IPPU.PresentedWide && IPPU.PresentedHeight == IPPU.RenderedScreenHeight;
    // Interlaced fields alternate, and a wide picture is made wide while it
    // is drawn: those are always drawn.
    IPPU.ReusingPicture =
        !IPPU.PictureStale && IPPU.PictureWhole && !IPPU.LatchedInterlace && !IPPU.PresentedWide;
    IPPU.PictureStale = 0;
    rc.LinePitch = rc.SurfacePitch;
    rc.PixelsPerLine = rc.PixelsPerLineDouble / 2;
    PPU.RecomputeClipWindows = 1;
    rc.SubDepthOffset =
        static_cast<int32_t>(reinterpret_cast<intptr_t>(rc.SubDepth) - reinterpret_cast<intptr_t>(rc.Depth));
}

namespace {

// A layer's H and V scroll lie side by side in the registers and in the
// record, V in the upper half (little-endian host): the record's V + 1 is
// one 32-bit add, its carry out of V dropping off the top.
inline void RecordScroll(LineScroll& l, uint32_t n) {
    static_assert(offsetof(SLayerRegs, ScrollV) == offsetof(SLayerRegs, ScrollH) + 2);
    uint32_t hv;
    std::memcpy(&hv, &PPU.Layer[n].ScrollH, sizeof hv);
    hv += 1u << 16;
    std::memcpy(&l.BG[n], &hv, sizeof hv);
}

}  // namespace

void KvrRecordLineState(uint8_t line) {
    if (IPPU.RenderThisFrame && line < 240) {
        LineScroll& l = RenderContext.Lines[line];
        RecordScroll(l, 0);
        RecordScroll(l, 1);
        if (PPU.BGMode == 7) {
            // The matrix and the centre in the same order in both.
            static_assert(sizeof(LineMatrix) == 12 &&
                          offsetof(SPPU, CentreY) == offsetof(SPPU, MatrixA) + 10);
            std::memcpy(&RenderContext.Matrices[line], &PPU.MatrixA, sizeof(LineMatrix));
        } else if (Settings.BG3ScrollFix && PPU.Layer[2].ScrollV == 0 && PPU.Layer[2].ScrollH == 0xE000) {
            l.BG[2].V = 225;
            l.BG[2].H = 0;
        } else {
            RecordScroll(l, 2);
            RecordScroll(l, 3);
        }
        IPPU.CurrentLine = line + 1u;
    }
    // The sprites' line flags need nothing of the record: last, a tail call.
    KvrEvaluateSpriteLine(line);
}

void KvrFinishScreenRefresh() {
    IPPU.HDMAStarted = 0;
    SRenderContext& rc = RenderContext;
    if (IPPU.RenderThisFrame) {
        if (IPPU.ReusingPicture)
            IPPU.PreviousLine = IPPU.CurrentLine;  // the lines are in the picture already
        else
            KvrFlushPendingLines();
        IPPU.PictureWhole = 1;
        if (IPPU.ColorsChanged) {
            IPPU.ColorsChanged = 0;
            KvrHostSetPalette();
        }
        rc.LinePitch = rc.SurfacePitch;
        rc.PixelsPerLine = rc.PixelsPerLineDouble / 2;
        const uint32_t h = IPPU.RenderedScreenHeight;
        const uint32_t most = IPPU.DoubleWidthPixels ? KVR_WIDE_LINES : KVR_SCREEN_LINES;
        IPPU.PresentedWide = IPPU.DoubleWidthPixels;
        IPPU.PresentedHeight = h < 1 ? 1 : h > most ? most : h;
        KvrHostEndFrame(static_cast<int>(IPPU.RenderedScreenWidth),
                        static_cast<int>(IPPU.RenderedScreenHeight), Settings.SixteenBitOutput);
    }
    KvrHostFrameTick();
}

void KvrRenderLayers(uint16_t* target, bool sub, bool plainOnly, uint8_t D) {
    SRenderContext& rc = RenderContext;
    rc.Out = target;
    rc.ActiveBands = &IPPU.Clip[sub ? 1 : 0];
    rc.HiResPhase = sub ? 0 : 1;
    const uint8_t forced = PPU.BG_Forced;
    uint8_t enabled;
    if (!sub)
        enabled = rc.MainLayers & ~forced & 0x1F;
    else if ((rc.MathControl & 0x30) != 0x30 && (rc.MathControl & 2))
        enabled = rc.SubLayers & ~forced & 0x1F;
    else
        enabled = 0;
    plainOnly = plainOnly || sub;
    auto plotters = [&](int layer) { KvrSelectPlotters(plainOnly || !(rc.MathSelect & (1u << layer))); };
    DrawLayerSet(
        enabled, D, !plainOnly, target, plainOnly, [](int) {}, plotters);
}

void KvrRenderPendingLines() {
    SRenderContext& rc = RenderContext;
    if (!rc.MainBuffer || !rc.SubBuffer || !rc.Depth || !rc.SubDepth || !Memory.FillRAM) {
        IPPU.PreviousLine = IPPU.CurrentLine;
        return;
    }
    const uint8_t* m = Memory.FillRAM;
    rc.Out = rc.MainBuffer;
    rc.MathSelect = m[REG_CGADSUB];
    rc.MainLayers = m[REG_TM];
    rc.SubLayers = m[REG_TS];
    rc.MathControl = m[REG_CGWSEL];
    rc.HiRes = PPU.BGMode == 5 || PPU.BGMode == 6 || (m[REG_SETINI] & 8);

    if (KvrSpriteListStale()) KvrPrepareSprites();
    if (PPU.RecomputeClipWindows) {
        KvrBuildClipBands();
        PPU.RecomputeClipWindows = 0;
        IPPU.AloneClipStale = 1;
    }

    rc.FirstLine = IPPU.PreviousLine;
    uint32_t last = IPPU.CurrentLine ? IPPU.CurrentLine - 1 : 0;
    uint32_t height = PPU.ScreenHeight ? PPU.ScreenHeight : 224;
    if (height > KVR_SCREEN_LINES) height = KVR_SCREEN_LINES;
    if (last > height - 1) last = height - 1;
    rc.LastLine = last;
    if (IPPU.CurrentLine == 0 || rc.FirstLine > rc.LastLine) {
        IPPU.PreviousLine = IPPU.CurrentLine;
        return;
    }

    if (rc.HiRes) {
        MakeFrameWide();
        RenderHiResBatch();
    } else {
        RenderScreens();
        if (IPPU.DoubleWidthPixels) WidenLines(rc.FirstLine, rc.LastLine);
    }
    IPPU.PreviousLine = IPPU.CurrentLine;
}
