// Mode 7: the rotated and scaled 1024x1024 plane, one sampling walk with five
// ways of writing a pixel.
#include "video/render_context.h"

namespace {

// Draws the mode 7 layer for lines FirstLine to LastLine of RenderContext. The entry points at the
// end fix how a pixel is written, DrawMode7R adds the colour table and the rule for the area
// outside the plane, DrawMode7T sets up each line and its visible bands, and DrawMode7Span samples
// VRAM. The writing and outside rules are template arguments, so the pixel loop has no run-time
// test for them. Target and depth buffer share one index, and a pixel is stored only where the
// layer's test depth exceeds the depth already there.
constexpr int kPlain = -1;

// Sign-extends the low 13 bits.
inline int32_t Signed13(uint32_t v) { return static_cast<int32_t>((v & 0x1FFF) ^ 0x1000) - 0x1000; }

// What the plane gives outside its 1024 x 1024 dots ($211A bits 6-7): it
// repeats (0), nothing (1, 2), or tile 0 (3).
enum Outside { kRepeat, kTransparent, kTileZero };

// One band of a line, columns [L, Rt): xa and ya are the plane coordinates
// (times 256) of the first column drawn, stepped by da and dc.
template <int R, Outside O>
[[gnu::always_inline]] inline void DrawMode7Span(uint16_t* target, uint8_t* depth, const uint8_t* vram,
                                                 const uint16_t* colours, uint32_t pixelMask, uint8_t test,
                                                 uint8_t write, uint32_t p, uint32_t end, int32_t xa,
                                                 int32_t ya, int32_t da, int32_t dc, uint32_t tileZeroRow,
                                                 int32_t sx, int32_t dsx, int32_t H) {
    for (; p < end; p++, xa += da, ya += dc, sx += dsx) {
        if (!(test > depth[p])) continue;
        // The cast turns a negative coordinate into a huge number, so the one compare of X | Y
        // with 1024 rejects both sides of the plane. When the plane repeats, the masks below wrap
        // instead: -1 becomes 1023.
        const uint32_t X = static_cast<uint32_t>(xa >> 8), Y = static_cast<uint32_t>(ya >> 8);
        uint32_t pixel;
        if (O == kRepeat || (X | Y) < 1024) {
            // The map byte of tile (X / 8, Y / 8), then the dot in that tile.
            const uint32_t tile = vram[((Y & 0x3F8) << 5) | ((X & 0x3F8) >> 2)];
            // Map bytes lie at even addresses and dots at odd ones. For X = 9, Y = 17 the map byte
            // is at (16 << 5) | (8 >> 2) = 514, and the dot at tile * 128 + 16 + 2 + 1.
            pixel = vram[(tile << 7) | ((Y & 7) << 4) | ((X & 7) << 1) | 1];
        } else if constexpr (O == kTileZero) {
            // Tile 0 is not rotated: its dot comes from the screen column plus the scroll, not
            // from X and Y.
            pixel = vram[tileZeroRow | ((static_cast<uint32_t>(sx + H) & 7) << 1)];
        } else {
            continue;
        }
        // Dot value 0 is transparent and leaves the depth alone too, so a layer drawn later can
        // still show here.
        if (!pixel) continue;
        const uint16_t c = colours[pixel & pixelMask];
        if constexpr (R == kPlain)
            target[p] = c;
        else
            target[p] = KvrCombineAt<static_cast<KvrMathRule>(R)>(c, p);
        depth[p] = write;
    }
}

template <int R, Outside O>
void DrawMode7T(uint16_t* target, uint32_t layer, const uint16_t* colours) {
    SRenderContext& rc = RenderContext;
    const uint8_t* vram = Memory.VRAM;
    const ClipBands* clip = rc.ActiveBands;
    const uint32_t target7 = layer ? 1 : 0;
    // No band list, or a count of 0, means the whole line; a fully hidden layer has one empty band
    // instead, which the Rt <= L test skips.
    uint32_t count = clip ? clip->Count[target7] : 0;
    if (count > 6) count = 6;
    const uint32_t pixelMask = rc.Mode7PixelMask;
    const uint8_t test = rc.TestDepth, write = rc.WriteDepth;
    uint8_t* depth = rc.OutDepth;
    const bool hflip = PPU.Mode7HFlip, vflip = PPU.Mode7VFlip;

    for (uint32_t line = rc.FirstLine; line <= rc.LastLine; line++) {
        const LineMatrix& m = rc.Matrices[line];
        const int32_t H = Signed13(rc.Lines[line].BG[0].H);
        const int32_t V = Signed13(rc.Lines[line].BG[0].V);
        const int32_t CX = Signed13(static_cast<uint16_t>(m.CentreX));
        const int32_t CY = Signed13(static_cast<uint16_t>(m.CentreY));
        const int32_t A = m.MatrixA, B = m.MatrixB, C = m.MatrixC, D = m.MatrixD;
        const int32_t yy = vflip ? 261 - static_cast<int32_t>(line) : static_cast<int32_t>(line);
        const int32_t starty = yy + V - CY;
        // The part of the coordinate that is constant along the line, with 8 fraction bits. With A
        // = 256, B = 0, H = 0 and CX = 128, column 10 gives 256 * (10 - 128) + (128 << 8) = 2560,
        // which is plane column 10: the centre cancels out.
        const int32_t BB = B * starty + (CX << 8);
        const int32_t DD = D * starty + (CY << 8);
        const uint32_t lineBase = line * rc.PixelsPerLine;
        const uint32_t tileZeroRow = ((static_cast<uint32_t>(starty + CY) & 7) << 4) | 1;

        for (uint32_t b = 0; b < (count ? count : 1); b++) {
            uint32_t L = 0, Rt = 256;
            if (count) {
                L = clip->Left[b][target7];
                Rt = clip->Right[b][target7];
                if (Rt > 256) Rt = 256;
                if (Rt <= L) continue;
            }
            const int32_t startx = hflip ? static_cast<int32_t>(Rt) - 1 : static_cast<int32_t>(L);
            const int32_t xx = startx + H - CX;
            DrawMode7Span<R, O>(target, depth, vram, colours, pixelMask, test, write, lineBase + L,
                                lineBase + Rt, A * xx + BB, C * xx + DD, hflip ? -A : A, hflip ? -C : C,
                                tileZeroRow, startx, hflip ? -1 : 1, H);
        }
    }
}

template <int R>
void DrawMode7R(uint16_t* target, uint32_t layer, const uint16_t* flags = nullptr) {
    const uint16_t* colours = IPPU.ScreenColors;
    if (flags) {
        colours = flags;
    } else if (RenderContext.MathControl & 1) {
        // The direct colours depend on brightness, so a change of level marks the table stale and
        // it is refilled at the next use.
        if (IPPU.DirectColourStale) KvrFillDirectColourTable();
        colours = KvrDirectColourMap[0];
    }
    switch (PPU.Mode7Repeat) {
        case 0:
            DrawMode7T<R, kRepeat>(target, layer, colours);
            break;
        case 3:
            DrawMode7T<R, kTileZero>(target, layer, colours);
            break;
        default:
            DrawMode7T<R, kTransparent>(target, layer, colours);
            break;
    }
}

}  // namespace

void KvrDrawMode7(uint16_t* target, uint32_t layer) { DrawMode7R<kPlain>(target, layer); }

void KvrDrawMode7Flags(uint16_t* target, uint32_t layer, bool math) {
    DrawMode7R<kPlain>(target, layer, KvrFlagColours[math ? 1 : 0]);
}

// Turns the run-time rule into a template argument; a value outside these four draws nothing.
void KvrDrawMode7Math(uint16_t* target, uint32_t layer, KvrMathRule rule) {
    switch (rule) {
        case KVR_MATH_ADD:
            DrawMode7R<KVR_MATH_ADD>(target, layer);
            break;
        case KVR_MATH_ADD_HALF:
            DrawMode7R<KVR_MATH_ADD_HALF>(target, layer);
            break;
        case KVR_MATH_SUB:
            DrawMode7R<KVR_MATH_SUB>(target, layer);
            break;
        case KVR_MATH_SUB_HALF:
            DrawMode7R<KVR_MATH_SUB_HALF>(target, layer);
            break;
    }
}
