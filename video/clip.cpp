// Clip windows: the two window registers turned into visible pixel bands per
// layer for the main and the sub-screen.
#include <bitset>

#include "core/settings.h"
#include "video/render_context.h"

namespace {

using PixelSet = std::bitset<256>;

PixelSet WindowRegion(uint32_t left, uint32_t right) {
    PixelSet s;
    for (uint32_t x = left; x <= right && x < 256; x++) s.set(x);
    return s;
}

// The combined window mask of a target; false when no window applies to it.
bool TargetMask(int t, PixelSet& mask) {
    const bool e1 = PPU.ClipWindow1Enable[t], e2 = PPU.ClipWindow2Enable[t];
    if (!e1 && !e2) return false;
    PixelSet m1, m2;
    if (e1) {
        m1 = WindowRegion(PPU.Window1Left, PPU.Window1Right);
        if (!PPU.ClipWindow1Inside[t]) m1.flip();
    }
    if (e2) {
        m2 = WindowRegion(PPU.Window2Left, PPU.Window2Right);
        if (!PPU.ClipWindow2Inside[t]) m2.flip();
    }
    if (e1 && e2) {
        switch (PPU.ClipWindowOverlapLogic[t] & 3) {
            case 0: mask = m1 | m2; break;
            case 1: mask = m1 & m2; break;
            case 2: mask = m1 ^ m2; break;
            default: mask = ~(m1 ^ m2); break;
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
        while (x < 256 && !s.test(x)) x++;
        if (x >= 256) break;
        const uint32_t start = x;
        while (x < 256 && s.test(x)) x++;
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
    if (c.Count[t] == 0) return s.set();
    for (uint32_t b = 0; b < c.Count[t] && b < 6; b++)
        for (uint32_t x = c.Left[b][t]; x < c.Right[b][t] && x < 256; x++) s.set(x);
    return s;
}

void BuildScreen(int screen) {
    ClipBands& c = IPPU.Clip[screen];
    const uint8_t* m = Memory.FillRAM;
    const uint8_t designation = m[0x212C + screen];
    const uint8_t masking = m[0x212E + screen];
    const uint8_t control = m[0x2130];
    const uint32_t mode = screen == 0 ? (control >> 6) & 3 : (control >> 4) & 3;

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
        if (windowed && TargetMask(t, mask)) visible = ~mask;
        else visible.set();
        if (colourBands) visible &= colour;
        if (visible.all()) continue;  // whole line
        StoreBands(c, t, visible);
    }
}

}  // namespace

void KvrBuildClipBands() {
    BuildScreen(0);
    BuildScreen(1);
}
