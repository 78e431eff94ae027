// Clip windows: the two window registers turned into visible pixel bands per
// layer for the main and the sub-screen.
#include <bit>

#include "core/registers.h"
#include "core/settings.h"
#include "video/render_context.h"

namespace {

// 256 pixels of one line as a bit set, four words of 64.
struct PixelSet {
    uint64_t w[4] = {0, 0, 0, 0};

    static PixelSet All() { return {{~0ull, ~0ull, ~0ull, ~0ull}}; }
    PixelSet operator~() const { return {{~w[0], ~w[1], ~w[2], ~w[3]}}; }
    PixelSet operator|(const PixelSet& o) const {
        return {{w[0] | o.w[0], w[1] | o.w[1], w[2] | o.w[2], w[3] | o.w[3]}};
    }
    PixelSet operator&(const PixelSet& o) const {
        return {{w[0] & o.w[0], w[1] & o.w[1], w[2] & o.w[2], w[3] & o.w[3]}};
    }
    PixelSet operator^(const PixelSet& o) const {
        return {{w[0] ^ o.w[0], w[1] ^ o.w[1], w[2] ^ o.w[2], w[3] ^ o.w[3]}};
    }
    bool all() const { return (w[0] & w[1] & w[2] & w[3]) == ~0ull; }
    // First pixel from x on whose bit equals value, or 256.
    uint32_t Next(uint32_t x, bool value) const {
        while (x < 256) {
            const uint64_t word = (value ? w[x >> 6] : ~w[x >> 6]) >> (x & 63);
            if (word) return x + static_cast<uint32_t>(std::countr_zero(word));
            x = (x | 63) + 1;
        }
        return 256;
    }
};

// Pixels left..right inclusive; empty when left > right.
PixelSet WindowRegion(uint32_t left, uint32_t right) {
    PixelSet s;
    if (right > 255) right = 255;
    if (left > right) return s;
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t lo = i * 64, hi = lo + 63;
        if (left > hi || right < lo) continue;
        const uint32_t a = left > lo ? left - lo : 0, b = right < hi ? right - lo : 63;
        const uint64_t upto = b == 63 ? ~0ull : (1ull << (b + 1)) - 1;
        s.w[i] = upto & ~((1ull << a) - 1);
    }
    return s;
}

// The combined window mask of a target; false when no window applies to it.
bool TargetMask(int t, PixelSet& mask) {
    const bool e1 = PPU.ClipWindow1Enable[t], e2 = PPU.ClipWindow2Enable[t];
    if (!e1 && !e2) return false;
    PixelSet m1, m2;
    if (e1) {
        m1 = WindowRegion(PPU.Window1Left, PPU.Window1Right);
        if (!PPU.ClipWindow1Inside[t]) m1 = ~m1;
    }
    if (e2) {
        m2 = WindowRegion(PPU.Window2Left, PPU.Window2Right);
        if (!PPU.ClipWindow2Inside[t]) m2 = ~m2;
    }
    if (e1 && e2) {
        switch (PPU.ClipWindowOverlapLogic[t] & 3) {
            case 0:
                mask = m1 | m2;
                break;
            case 1:
                mask = m1 & m2;
                break;
            case 2:
                mask = m1 ^ m2;
                break;
            default:
                mask = ~(m1 ^ m2);
                break;
        }
    } else {
        mask = e1 ? m1 : m2;
    }
    return true;
}

// Stores a pixel set as bands; an empty set becomes one empty band.
void StoreBands(ClipBands& c, int t, const PixelSet& s) {
    uint32_t n = 0;
    uint32_t x = 0;
    while (x < 256 && n < 6) {
        x = s.Next(x, true);
        if (x >= 256) break;
        const uint32_t start = x;
        x = s.Next(x, false);
        c.Left[n][t] = start;
        c.Right[n][t] = x;
        n++;
    }
    if (n == 0) {
        c.Left[0][t] = 1;
        c.Right[0][t] = 0;
        n = 1;
    }
    c.Count[t] = n;
}

PixelSet SetOf(const ClipBands& c, int t) {
    PixelSet s;
    if (c.Count[t] == 0) return PixelSet::All();
    for (uint32_t b = 0; b < c.Count[t] && b < 6; b++)
        if (c.Right[b][t] > c.Left[b][t]) s = s | WindowRegion(c.Left[b][t], c.Right[b][t] - 1);
    return s;
}

// The bands of one screen; with colourWindow, the colour window's part
// ($2130 bits 4-7) as colour math sees it.
void BuildScreen(int screen, ClipBands& c, bool colourWindow) {
    const uint8_t* m = Memory.FillRAM;
    const uint8_t designation = m[0x212C + screen];
    const uint8_t masking = m[0x212E + screen];
    const uint8_t control = m[REG_CGWSEL];
    const uint32_t mode = !colourWindow ? 0 : screen == 0 ? (control >> 6) & 3 : (control >> 4) & 3;

    for (int t = 0; t < 6; t++) c.Count[t] = 0;
    if (mode == 3) {
        for (int t = 0; t < 6; t++) StoreBands(c, t, PixelSet());
        return;
    }
    if (Settings.WindowsOff) return;
    if (mode == 1 || mode == 2) {
        PixelSet mask;
        if (TargetMask(5, mask)) StoreBands(c, 5, mode == 1 ? mask : ~mask);
    }
    const bool colourBands = c.Count[5] != 0;
    const PixelSet colour = colourBands ? SetOf(c, 5) : PixelSet();
    for (int t = 4; t >= 0; t--) {
        const bool windowed = ((designation >> t) & 1) && ((masking >> t) & 1);
        if (!colourBands && !windowed) continue;
        PixelSet visible;
        PixelSet mask;
        if (windowed && TargetMask(t, mask))
            visible = ~mask;
        else
            visible = PixelSet::All();
        if (colourBands) visible = visible & colour;
        if (visible.all()) continue;  // whole line
        StoreBands(c, t, visible);
    }
}

}  // namespace

void KvrBuildClipBands() {
    BuildScreen(0, IPPU.Clip[0], true);
    BuildScreen(1, IPPU.Clip[1], true);
}

void KvrBuildAloneClipBands() {
    BuildScreen(1, IPPU.Clip[2], false);
    BuildScreen(0, IPPU.Clip[3], false);
}
