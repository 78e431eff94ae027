// Mode 7: the rotated and scaled 1024x1024 plane, one sampling walk with five
// ways of writing a pixel.
#include "video/render_context.h"

namespace {

constexpr int kPlain = -1;

// Sign-extends the low 13 bits.
inline int32_t Signed13(uint32_t v) { return static_cast<int32_t>((v & 0x1FFF) ^ 0x1000) - 0x1000; }

template <int R>
void DrawMode7T(uint16_t* target, uint32_t layer, const uint16_t* flags = nullptr) {
    SRenderContext& rc = RenderContext;
    const uint8_t* vram = Memory.VRAM;
    const uint16_t* colours = IPPU.ScreenColors;
    if (flags) {
        colours = flags;
    } else if (rc.MathControl & 1) {
        if (IPPU.DirectColourStale) KvrFillDirectColourTable();
        colours = KvrDirectColourMap[0];
    }
    const ClipBands* clip = rc.ActiveBands;
    const uint32_t target7 = layer ? 1 : 0;
    uint32_t count = clip ? clip->Count[target7] : 0;
    if (count > 6) count = 6;
    const uint32_t pixelMask = rc.Mode7PixelMask;
    const uint8_t test = rc.TestDepth, write = rc.WriteDepth;
    uint8_t* depth = rc.OutDepth;
    const uint32_t repeat = PPU.Mode7Repeat;

    for (uint32_t line = rc.FirstLine; line <= rc.LastLine; line++) {
        const LineMatrix& m = rc.Matrices[line];
        const int32_t H = Signed13(rc.Lines[line].BG[0].H);
        const int32_t V = Signed13(rc.Lines[line].BG[0].V);
        const int32_t CX = Signed13(static_cast<uint16_t>(m.CentreX));
        const int32_t CY = Signed13(static_cast<uint16_t>(m.CentreY));
        const int32_t A = m.MatrixA, B = m.MatrixB, C = m.MatrixC, D = m.MatrixD;
        const int32_t yy = PPU.Mode7VFlip ? 261 - static_cast<int32_t>(line) : static_cast<int32_t>(line);
        const int32_t starty = yy + V - CY;
        const int32_t BB = B * starty + (CX << 8);
        const int32_t DD = D * starty + (CY << 8);
        const uint32_t lineBase = line * rc.PixelsPerLine;

        for (uint32_t b = 0; b < (count ? count : 1); b++) {
            uint32_t L = 0, Rt = 256;
            if (count) {
                L = clip->Left[b][target7];
                Rt = clip->Right[b][target7];
                if (Rt > 256) Rt = 256;
                if (Rt <= L) continue;
            }
            int32_t startx, dA, dC, sx, dsx;
            if (PPU.Mode7HFlip) {
                startx = static_cast<int32_t>(Rt) - 1;
                dA = -A;
                dC = -C;
                dsx = -1;
            } else {
                startx = static_cast<int32_t>(L);
                dA = A;
                dC = C;
                dsx = 1;
            }
            sx = startx;
            const int32_t xx = startx + H - CX;
            int32_t AA = A * xx, CC = C * xx;
            for (uint32_t x = L; x < Rt; x++, AA += dA, CC += dC, sx += dsx) {
                const uint32_t p = lineBase + x;
                if (!(test > depth[p])) continue;
                const int32_t X = (AA + BB) >> 8;
                const int32_t Yp = (CC + DD) >> 8;
                uint32_t pixel;
                if (repeat == 0 || (static_cast<uint32_t>(X) < 1024 && static_cast<uint32_t>(Yp) < 1024)) {
                    const uint32_t px = static_cast<uint32_t>(X) & 0x3FF,
                                   py = static_cast<uint32_t>(Yp) & 0x3FF;
                    const uint32_t tile = vram[((py >> 3) * 128 + (px >> 3)) * 2 & 0xFFFF];
                    pixel = vram[(tile * 128 + (py & 7) * 16 + (px & 7) * 2 + 1) & 0xFFFF];
                } else if (repeat == 3) {
                    const uint32_t tx = static_cast<uint32_t>(sx + H) & 7;
                    const uint32_t ty = static_cast<uint32_t>(starty + CY) & 7;
                    pixel = vram[(ty * 16 + tx * 2 + 1) & 0xFFFF];
                } else {
                    continue;
                }
                if (!pixel) continue;
                const uint16_t c = colours[pixel & pixelMask];
                if constexpr (R == kPlain)
                    target[p] = c;
                else
                    target[p] = KvrCombineAt<static_cast<KvrMathRule>(R)>(c, p);
                depth[p] = write;
            }
        }
    }
}

}  // namespace

void KvrDrawMode7(uint16_t* target, uint32_t layer) { DrawMode7T<kPlain>(target, layer); }

void KvrDrawMode7Flags(uint16_t* target, uint32_t layer, bool math) {
    DrawMode7T<kPlain>(target, layer, KvrFlagColours[math ? 1 : 0]);
}

void KvrDrawMode7Math(uint16_t* target, uint32_t layer, KvrMathRule rule) {
    switch (rule) {
        case KVR_MATH_ADD:
            DrawMode7T<KVR_MATH_ADD>(target, layer);
            break;
        case KVR_MATH_ADD_HALF:
            DrawMode7T<KVR_MATH_ADD_HALF>(target, layer);
            break;
        case KVR_MATH_SUB:
            DrawMode7T<KVR_MATH_SUB>(target, layer);
            break;
        case KVR_MATH_SUB_HALF:
            DrawMode7T<KVR_MATH_SUB_HALF>(target, layer);
            break;
    }
}
