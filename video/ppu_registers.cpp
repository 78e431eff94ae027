// The picture processor's register file, $2100-$213F.
#include "video/ppu_registers.h"

#include <cstring>

#include "core/cpu65c816.h"
#include "core/cpu_io.h"
#include "core/memory_map.h"
#include "core/registers.h"
#include "core/settings.h"
#include "video/render_context.h"
#include "video/renderer.h"

// Applies the processor's reads and writes of the picture registers to the decoded state in PPU
// and IPPU. Writes to the VRAM, palette and sprite data ports have their own functions, and the
// rest go through WriteControlRegister. The last byte written is also kept in a mirror in
// Memory.FillRAM, which serves to skip writes that change nothing and is read directly by the clip
// window code. Where a change would affect lines already passed but not yet drawn, those lines are
// drawn first, so the flush has to come before the new value is stored. Reset sets decoded state
// and mirror together, since they must agree.
SPPU PPU;

namespace {

// Component scaled by master brightness. The console scales the 8-bit
// expansion of the component by (brightness + 1) / 16, rounding halves down;
// brightness 0 is black.
struct BrightnessRows {
    // Row 0 is left at zero by the loops, which gives black. At b = 15 a component keeps its
    // value: 31 expands to 255, (255 * 32 + 15) / 32 = 255, and >> 3 gives 31. At b = 7 the same
    // component becomes 15.
    uint8_t row[16][32];
    constexpr BrightnessRows() : row{} {
        for (int b = 1; b < 16; b++)
            for (int c = 0; c < 32; c++)
                row[b][c] = static_cast<uint8_t>(((((c << 3) | (c >> 2)) * (b + 1) * 2 + 15) / 32) >> 3);
    }
};
constexpr BrightnessRows kBrightness;

// Indexed by bits 2-3 of $2115; entry 0 means no translation. kRemapShift holds the base-2
// logarithm of each count, so the two tables must change together.
constexpr uint16_t kRemapCount[4] = {0, 32, 64, 128};
constexpr uint16_t kRemapShift[4] = {0, 5, 6, 7};

inline uint8_t& Mirror(uint16_t address) { return Memory.FillRAM[address & 0x7FFF]; }

// Word address after the $2115 address translation (count: the remap's
// characters per row, not 0).
inline uint32_t Remapped(uint32_t a, uint32_t mask, uint32_t shift, uint32_t count) {
    // Rotates the masked low bits by three: the top three of them become the lowest, the others
    // move up. With count 32, mask 0xFF and shift 5, address 0x21 becomes (0x21 >> 5) + 1 * 8 = 9,
    // so consecutive addresses land 8 words apart.
    const uint32_t m = a & mask;
    return ((a & ~mask) + (m >> shift) + (m & (count - 1u)) * 8) & 0xFFFF;
}

inline uint32_t TranslateVRAM(uint32_t a) {
    // A count of 0 is the only sign that translation is off; the mask and shift may still hold
    // values from an earlier setting.
    if (!PPU.GFullGraphicCount) return a & 0xFFFF;
    return Remapped(a, PPU.GMask1, PPU.GShift, PPU.GFullGraphicCount);
}

// While the picture is drawn (outside V-blank and forced blank) the picture
// processor owns VRAM: a write is lost, the address still moves on.
inline bool VRAMWritable() { return PPU.ForcedBlanking || CPU.V_Counter > PPU.ScreenHeight; }

// The data ports' state held in locals through a run of writes: the byte
// stores would otherwise make every global be read again for each byte.
struct VRAMPort {
    uint8_t* const vram = Memory.VRAM;
    // One flag per tile at each depth, cleared to force a new decode. Tiles take 16, 32 and 64
    // bytes, so a write to byte 0x1234 clears flag 0x123 here, 0x91 in cached4 and 0x48 in
    // cached8.
    uint8_t* const cached2 = IPPU.TileCached[0];
    uint8_t* const cached4 = IPPU.TileCached[1];
    uint8_t* const cached8 = IPPU.TileCached[2];
    uint8_t* const mirror = &Mirror(REG_VMDATAL);
    const uint32_t stepHigh = PPU.GHight, inc = PPU.GInc;
    const uint32_t mask = PPU.GMask1, shift = PPU.GShift, count = PPU.GFullGraphicCount;
    // Works on a copy; PPU.GAddress is out of date until Finish, so nothing that reads it may run
    // in between.
    uint32_t address = PPU.GAddress;

    // One byte into a data port (high: $2119). Whether VRAM takes it and
    // whether the address is translated hold for a whole run.
    template <bool Writable, bool Remap>
    [[gnu::always_inline]] void Store(uint8_t value, uint32_t high) {
        if constexpr (Writable) {
            const uint32_t word = Remap ? Remapped(address, mask, shift, count) : address;
            // Word addresses have 16 bits but VRAM holds 32768 words, so the upper half wraps:
            // word 0x8000 is byte 0 again.
            const uint32_t p = (2 * word + high) & 0xFFFF;
            vram[p] = value;
            // The tile of each depth that holds the byte is decoded again.
            cached2[p >> 4] = 0;
            cached4[p >> 5] = 0;
            cached8[p >> 6] = 0;
        }
        // Only the port chosen by bit 7 of $2115 moves the address. The step and the mirror update
        // also happen when VRAM refuses the byte.
        if (stepHigh == high) address = (address + inc) & 0xFFFF;
        mirror[high] = value;
    }
    // A low byte and a high byte of one word, stepping after the high byte:
    // one tile per depth to decode again.
    template <bool Writable, bool Remap>
    [[gnu::always_inline]] void StoreWord(uint8_t low, uint8_t high) {
        // Translates the address once for both bytes. That is right only while the address steps
        // after the high byte, which the caller must have checked.
        if constexpr (Writable) {
            const uint32_t word = Remap ? Remapped(address, mask, shift, count) : address;
            const uint32_t p = (2 * word) & 0xFFFE;  // even: p + 1 is inside VRAM too
            vram[p] = low;
            vram[p + 1] = high;
            cached2[p >> 4] = 0;
            cached4[p >> 5] = 0;
            cached8[p >> 6] = 0;
        }
        address = (address + inc) & 0xFFFF;
        mirror[0] = low;
        mirror[1] = high;
    }
    void Finish() const { PPU.GAddress = static_cast<uint16_t>(address); }
};

// Feeds count bytes from bank into the data ports and returns the source index after the last one.
// highOf[n & unitMask] names the port for byte n, so unitMask has to be a power of two minus one,
// and first lets a run start in the middle of such a pattern.
template <bool Writable, bool Remap>
[[gnu::always_inline]] inline uint16_t VRAMRun(const uint8_t* bank, uint16_t index, int step,
                                               const uint8_t* highOf, uint32_t unitMask, uint32_t first,
                                               uint32_t count) {
    VRAMPort port;
    uint32_t n = first;
    const uint32_t end = first + count;
    const auto next = [&] {
        const uint8_t v = bank[index];
        // The source index wraps within 16 bits, so a run never leaves its bank.
        index = static_cast<uint16_t>(index + step);
        return v;
    };
    // Low then high into a port that steps after the high byte: the whole
    // words of the run go in pairs.
    if (unitMask == 1 && !highOf[0] && highOf[1] && port.stepHigh) {
        // An odd start means a high byte comes first; it is stored alone so that pairs begin on a
        // low byte. With first = 1 and count = 4, byte 1 goes alone, bytes 2 and 3 as a pair, and
        // byte 4 in the closing loop.
        if (n < end && (n & 1)) {
            port.Store<Writable, Remap>(next(), 1);
            n++;
        }
        for (; end - n >= 2; n += 2) {
            // Read in a statement of its own: C++ does not fix the order in which two next()
            // arguments would be evaluated, and the bytes could change places.
            const uint8_t low = next();
            port.StoreWord<Writable, Remap>(low, next());
        }
    }
    for (; n < end; n++) port.Store<Writable, Remap>(next(), highOf[n & unitMask]);
    port.Finish();
    return index;
}

// A processor write is a run of one byte with a source step of 0, so it obeys the same rules as a
// long run. The unused address parameter gives it the signature that KvrPPUWriterFor returns.
template <uint32_t High>
void WriteVRAMPort(uint8_t value, uint16_t) {
    KvrPictureChanged();
    IPPU.FirstVRAMRead = 1;
    const uint8_t high = High;
    if (!VRAMWritable())
        VRAMRun<false, false>(&value, 0, 0, &high, 0, 0, 1);
    else if (PPU.GFullGraphicCount)
        VRAMRun<true, true>(&value, 0, 0, &high, 0, 0, 1);
    else
        VRAMRun<true, false>(&value, 0, 0, &high, 0, 0, 1);
}

// Models the read-ahead of the port. After an address or data write the first read uses the
// address itself; once the address has stepped, reads look one word behind it. With no translation
// and a step of 1 after the high byte, setting 0x1000 yields word 0x1000 twice and then 0x1001.
inline uint8_t ReadVRAM(bool high) {
    uint32_t p;
    if (IPPU.FirstVRAMRead) {
        p = 2u * PPU.GAddress + (high ? 1 : 0);
    } else if (!PPU.GFullGraphicCount) {
        p = 2u * ((PPU.GAddress - 1u) & 0xFFFF) + (high ? 1 : 0);
    } else {
        p = 2u * TranslateVRAM((PPU.GAddress - 1u) & 0xFFFF) - (high ? 1 : 2);
    }
    const uint8_t v = Memory.VRAM[p & 0xFFFF];
    // Only the byte that steps the address ends the first-read state, so both halves of the first
    // word come from the same place.
    if (PPU.GHight == (high ? 1 : 0)) {
        PPU.GAddress = static_cast<uint16_t>(PPU.GAddress + PPU.GInc);
        IPPU.FirstVRAMRead = 0;
    }
    return v;
}

// A palette colour (red in bits 0-4) as a picture pixel (red in bits 10-14)
// at the brightness row xb.
inline uint16_t LevelColour(uint16_t c, const uint8_t* xb) {
    // xb must have 32 entries, one per component value. Full red, 0x001F, at level 15 becomes 31
    // << 10 = 0x7C00.
    return static_cast<uint16_t>((xb[c & 31] << 10) | (xb[(c >> 5) & 31] << 5) | xb[(c >> 10) & 31]);
}

inline uint32_t ColourLevel() { return PPU.Brightness & 15u; }

// The current level's entry now; the other levels' when next selected.
inline void SetColour(uint32_t n) {
    IPPU.ScreenColors[n] = LevelColour(PPU.CGDATA[n], IPPU.XB);
    // Marks the other fifteen levels stale and the current one valid. This relies on
    // KvrRefreshColours having filled the current table when the level was selected.
    IPPU.StaleColourLevels = static_cast<uint16_t>(~(1u << ColourLevel()));
}

inline void StoreColour(uint32_t n, uint16_t c) {
    PPU.CGDATA[n] = c;
    IPPU.ColorsChanged = 1;
    if (Settings.SixteenBitOutput) SetColour(n);
}

// Kept out of line: the palette port's usual path then needs no frame.
[[gnu::noinline]] void DrawThenStoreColour(uint32_t n, uint16_t c) {
    KvrRenderPendingLines();
    StoreColour(n, c);
}

// Takes a colour as two bytes, low then high, and puts each half into the entry at once. Writing
// 0x1F and 0x00 over 0x7FFF gives 0x7F1F and then 0x001F.
void WriteCGRAM(uint8_t value, uint16_t) {
    KvrPictureChanged();
    const uint8_t n = PPU.CGADD;
    const uint16_t old = PPU.CGDATA[n];
    bool changed;
    uint16_t c;
    if (!PPU.CGFLIP) {
        changed = value != (old & 0xFF);
        c = static_cast<uint16_t>((old & 0x7F00) | value);
    } else {
        // Colours have 15 bits, so bit 7 of the high byte is dropped and does not count as a
        // change.
        changed = (value & 0x7F) != (old >> 8);
        c = static_cast<uint16_t>((old & 0xFF) | ((value & 0x7F) << 8));
        // Moves on after the high byte and wraps from 255 to 0. The store below uses n, the entry
        // from before the step.
        PPU.CGADD = static_cast<uint8_t>(n + 1);
    }
    PPU.CGFLIP ^= 1;
    Mirror(REG_CGDATA) = value;
    // The toggle, address and mirror are updated before this return, because an unchanged byte
    // still counts as one of the pair.
    if (!changed) return;
    // The lines passed so far are drawn with the old colour.
    if (Settings.SixteenBitOutput && IPPU.PreviousLine != IPPU.CurrentLine) return DrawThenStoreColour(n, c);
    StoreColour(n, c);
}

// Brings the decoded sprites in line with one byte of sprite memory. Below word 0x100 each sprite
// has two words: x and y, then tile and attributes. The words above hold two extra bits for each
// sprite.
void DecodeOAMByte(uint32_t addr, uint32_t flip, uint8_t value) {
    if (addr < 0x100) {
        SOBJ& o = PPU.OBJ[(addr >> 1) & 0x7F];
        if (!(addr & 1)) {
            // The low x byte leaves the upper byte alone, as that one comes from the extra bits.
            if (!flip)
                o.HPosition = static_cast<int16_t>((o.HPosition & 0xFF00) | value);
            else
                o.VPosition = value;
        } else if (!flip) {
            o.TileName = static_cast<uint16_t>((o.TileName & 0x100) | value);
        } else {
            o.TileName = static_cast<uint16_t>((o.TileName & 0xFF) | ((value & 1) << 8));
            o.PaletteNumber = (value >> 1) & 7;
            o.PriorityLevel = (value >> 4) & 3;
            o.HFlipped = (value >> 6) & 1;
            o.VFlipped = (value >> 7) & 1;
        }
    } else {
        // One byte serves four sprites: word 0x101 with flip 1 gives 1 * 8 + 4, sprites 12 to 15.
        const uint32_t first = ((addr & 15) * 8 + flip * 4) & 0x7F;
        for (uint32_t j = 0; j < 4; j++) {
            SOBJ& o = PPU.OBJ[first + j];
            const uint32_t bit = 1u << (2 * j);
            // The lower bit of each pair is the sign of x. With a low byte of 0xF0 the position
            // becomes 0xFFF0, which is -16.
            o.HPosition = static_cast<int16_t>((o.HPosition & 0xFF) | ((value & bit) ? 0xFF00 : 0));
            // Holds zero or the bit itself, not 0 or 1: for the fourth sprite a set flag is stored
            // as 0x80. Test it for non-zero.
            o.LargeSize = static_cast<uint8_t>(value & (bit << 1));
        }
    }
}

void WriteOAM(uint8_t value, uint16_t) {
    KvrPictureChanged();
    // Past the last word the write is dropped whole: neither the toggle, the address nor the
    // mirror changes.
    if (PPU.OAMAddr > 0x10F) return;
    const uint32_t index = (PPU.OAMAddr * 2u + PPU.OAMFlip) % 544;
    if (PPU.OAMData[index] != value) {
        // Drawn before the byte is stored, so that lines already passed keep the old sprites.
        // Equal bytes skip the drawing and the decoding.
        KvrFlushPendingLines();
        PPU.OAMData[index] = value;
        IPPU.OBJChanged = 1;
        DecodeOAMByte(PPU.OAMAddr, PPU.OAMFlip, value);
    }
    PPU.OAMFlip ^= 1;
    if (!PPU.OAMFlip) PPU.OAMAddr++;
    Mirror(REG_OAMDATA) = value;
}

// Decodes the four window bits of one target: invert and enable for window 1, then the same for
// window 2. The invert bit is stored negated as Inside; bits = 3 enables window 1 and selects the
// pixels outside it.
inline void SetWindowTarget(int t, uint8_t bits) {
    PPU.ClipWindow1Enable[t] = (bits >> 1) & 1;
    PPU.ClipWindow2Enable[t] = (bits >> 3) & 1;
    PPU.ClipWindow1Inside[t] = !(bits & 1);
    PPU.ClipWindow2Inside[t] = !((bits >> 2) & 1);
}

// A new front sprite changes the picture: draw the passed lines first.
inline void SetFirstSprite(uint32_t s) {
    if (PPU.FirstSprite == s) return;
    KvrFlushPendingLines();
    PPU.FirstSprite = static_cast<uint8_t>(s);
}

}  // namespace

// Draws lines that have been passed but not yet drawn, if there are any. It has to run before a
// register change, since drawing uses the state in force at the time of the call.
void KvrFlushPendingLines() {
    if (IPPU.PreviousLine != IPPU.CurrentLine) KvrRenderPendingLines();
}

// Selects the colour table of the current brightness. Each of the 16 levels has its own table,
// rebuilt only if the palette changed since it was last filled, so a fade over a steady palette
// computes each level once.
void KvrRefreshColours() {
    const uint32_t level = ColourLevel();
    IPPU.XB = kBrightness.row[level];
    if (!Settings.SixteenBitOutput) {
        // Without 16-bit output the table does not follow the brightness; a level is picked only
        // if none is set yet.
        if (!IPPU.ScreenColors) IPPU.ScreenColors = IPPU.ColourLevels[level];
        return;
    }
    IPPU.ScreenColors = IPPU.ColourLevels[level];
    if (!(IPPU.StaleColourLevels & (1u << level))) return;
    for (uint32_t i = 0; i < 256; i++) IPPU.ScreenColors[i] = LevelColour(PPU.CGDATA[i], IPPU.XB);
    IPPU.StaleColourLevels = static_cast<uint16_t>(IPPU.StaleColourLevels & ~(1u << level));
}

// The long-run counterpart of the single port writes. Whether VRAM accepts data and whether
// addresses are translated is decided once here, so neither may change during the run. An empty
// run returns before it touches any state.
uint16_t KvrWriteVRAMRun(const uint8_t* bank, uint16_t index, int step, const uint8_t* highOf,
                         uint32_t unitMask, uint32_t first, uint32_t count) {
    if (!count) return index;
    KvrPictureChanged();
    IPPU.FirstVRAMRead = 1;
    if (!VRAMWritable()) return VRAMRun<false, false>(bank, index, step, highOf, unitMask, first, count);
    if (PPU.GFullGraphicCount) return VRAMRun<true, true>(bank, index, step, highOf, unitMask, first, count);
    return VRAMRun<true, false>(bank, index, step, highOf, unitMask, first, count);
}

namespace {

// Every register but the data ports.
[[gnu::noinline]] void WriteControlRegister(uint8_t value, uint16_t address) {
    KvrPictureChanged();
    // A reference, so it shows the previous byte up to the assignment at the end of the function;
    // the comparisons and the XOR below depend on that.
    uint8_t& old = Mirror(address);
    switch (address) {
        case REG_INIDISP:
            if (value != old) {
                KvrFlushPendingLines();
                if ((value & 15) != PPU.Brightness) {
                    IPPU.ColorsChanged = 1;
                    IPPU.DirectColourStale = 1;
                    // Stored before KvrRefreshColours, which picks its table and brightness row
                    // from this field.
                    PPU.Brightness = value & 15;
                    KvrRefreshColours();
                    if (IPPU.MaxBrightness < PPU.Brightness) IPPU.MaxBrightness = PPU.Brightness;
                }
                if ((value ^ old) & 0x80) {
                    IPPU.ColorsChanged = 1;
                    PPU.ForcedBlanking = (value >> 7) & 1;
                }
            }
            break;
        case REG_OBSEL:
            if (value != old) {
                KvrFlushPendingLines();
                PPU.OBJNameBase = static_cast<uint16_t>((value & 3) << 14);
                PPU.OBJNameSelect = static_cast<uint16_t>(((value >> 3) & 3) << 13);
                PPU.OBJSizeSelect = value >> 5;
                IPPU.OBJChanged = 1;
            }
            break;
        case REG_OAMADDL:
            PPU.OAMAddr = value;
            // Setting the address restarts both byte toggles, so the next byte written or read is
            // the low half of a word.
            PPU.OAMFlip = 0;
            PPU.OAMReadFlip = 0;
            PPU.SavedOAMAddr = PPU.OAMAddr;
            if (PPU.OAMPriorityRotation) SetFirstSprite(PPU.OAMAddr & 0x7F);
            break;
        case REG_OAMADDH:
            PPU.OAMAddr = static_cast<uint16_t>((PPU.OAMAddr & 0xFF) | ((value & 1) << 8));
            PPU.OAMPriorityRotation = (value >> 7) & 1;
            if (PPU.OAMPriorityRotation) SetFirstSprite(PPU.OAMAddr & 0x7F);
            PPU.OAMFlip = 0;
            PPU.OAMReadFlip = 0;
            PPU.SavedOAMAddr = PPU.OAMAddr;
            break;
        case REG_BGMODE:
            if (value != old) {
                KvrFlushPendingLines();
                PPU.BG3Priority = (value >> 3) & 1;
                // Bits 4-7 give the tile size per layer. 0x19 means mode 1, BG3Priority set and
                // big tiles on layer 0 only.
                for (int i = 0; i < 4; i++) PPU.Layer[i].BigTiles = (value >> (4 + i)) & 1;
                PPU.BGMode = value & 7;
            }
            break;
        case REG_MOSAIC:
            if (value != old) {
                KvrFlushPendingLines();
                PPU.Mosaic = static_cast<uint8_t>((value >> 4) + 1);
                // A mosaic of size 1 changes nothing, so the layer flags stay off then. 0x31 gives
                // size 4 on layer 0.
                for (int i = 0; i < 4; i++) PPU.BGMosaic[i] = ((value >> i) & 1) && PPU.Mosaic > 1;
            }
            break;
        case REG_BG1SC:
        case REG_BG2SC:
        case REG_BG3SC:
        case REG_BG4SC:
            if (value != old) {
                KvrFlushPendingLines();
                SLayerRegs& l = PPU.Layer[address - 0x2107];
                l.MapSize = value & 3;
                // Moves in steps of 0x400: 0x59 gives map size 1 and base 0x16 << 10 = 0x5800.
                l.MapBase = static_cast<uint16_t>(((value >> 2) & 0x3F) << 10);
            }
            break;
        case REG_BG12NBA:
        case REG_BG34NBA:
            if (value != old) {
                KvrFlushPendingLines();
                // Each of the two registers serves two layers, the low four bits the first of
                // them: $210B layers 0 and 1, $210C layers 2 and 3.
                const int n = (address - 0x210B) * 2;
                PPU.Layer[n].TileBase = static_cast<uint16_t>((value & 15) << 12);
                PPU.Layer[n + 1].TileBase = static_cast<uint16_t>((value >> 4) << 12);
            }
            break;
        case REG_BG1HOFS:
        case REG_BG2HOFS:
        case REG_BG3HOFS:
        case REG_BG4HOFS: {
            uint16_t& s = PPU.Layer[(address - 0x210D) >> 1].ScrollH;
            // Two writes fill the register: the new byte enters at the top and pushes the former
            // top byte down. From 0, 0x34 and then 0x12 give 0x3400 and 0x1234. There is no test
            // for an unchanged value, because an equal byte still shifts.
            s = static_cast<uint16_t>((value << 8) | (s >> 8));
            break;
        }
        case REG_BG1VOFS:
        case REG_BG2VOFS:
        case REG_BG3VOFS:
        case REG_BG4VOFS: {
            uint16_t& s = PPU.Layer[(address - 0x210E) >> 1].ScrollV;
            s = static_cast<uint16_t>((value << 8) | (s >> 8));
            break;
        }
        case REG_VMAIN: {
            static constexpr uint8_t kStep[4] = {1, 32, 128, 128};
            PPU.GHight = (value >> 7) & 1;
            PPU.GInc = kStep[value & 3];
            const uint32_t k = (value >> 2) & 3;
            if (k) {
                PPU.GInc = 1;
                PPU.GFullGraphicCount = kRemapCount[k];
                // Covers the column bits plus three more: a count of 32 gives mask 255 and shift
                // 5, the values Remapped expects.
                PPU.GMask1 = static_cast<uint16_t>(kRemapCount[k] * 8 - 1);
                PPU.GShift = kRemapShift[k];
            } else {
                PPU.GFullGraphicCount = 0;
            }
            break;
        }
        case REG_VMADDL:
            PPU.GAddress = static_cast<uint16_t>((PPU.GAddress & 0xFF00) | value);
            IPPU.FirstVRAMRead = 1;
            break;
        case REG_VMADDH:
            PPU.GAddress = static_cast<uint16_t>((PPU.GAddress & 0x00FF) | (value << 8));
            IPPU.FirstVRAMRead = 1;
            break;
        case REG_M7SEL:
            if (value != old) {
                KvrFlushPendingLines();
                PPU.Mode7Repeat = value >> 6;
                PPU.Mode7VFlip = (value >> 1) & 1;
                PPU.Mode7HFlip = value & 1;
            }
            break;
        case REG_M7A:
        case REG_M7B:
        case REG_M7C:
        case REG_M7D:
        case REG_M7X:
        case REG_M7Y: {
            int16_t* const regs[6] = {&PPU.MatrixA, &PPU.MatrixB, &PPU.MatrixC,
                                      &PPU.MatrixD, &PPU.CentreX, &PPU.CentreY};
            int16_t& r = *regs[address - 0x211B];
            // The same two-write shift as for the scroll registers. The cast to unsigned keeps the
            // sign of the old value out of the low byte.
            r = static_cast<int16_t>((value << 8) | ((static_cast<uint16_t>(r) >> 8) & 0xFF));
            // Only MatrixA and MatrixB enter the product; it is worked out when $2134-$2136 is
            // next read.
            if (address <= 0x211C) PPU.Need16x8Mulitply = 1;
            break;
        }
        case REG_CGADD:
            PPU.CGFLIP = 0;
            PPU.CGFLIPRead = 0;
            PPU.CGADD = value;
            break;
        case REG_W12SEL:
        case REG_W34SEL:
        case REG_WOBJSEL:
            if (value != old) {
                KvrFlushPendingLines();
                // Each register holds two targets, low half first: $2123 targets 0 and 1, $2124
                // targets 2 and 3, $2125 targets 4 and 5. Target 5 is the colour window.
                const int t = (address - 0x2123) * 2;
                SetWindowTarget(t, value & 15);
                SetWindowTarget(t + 1, value >> 4);
                PPU.RecomputeClipWindows = 1;
            }
            break;
        case REG_WH0:
        case REG_WH1:
        case REG_WH2:
        case REG_WH3:
            if (value != old) {
                KvrFlushPendingLines();
                uint8_t* const edges[4] = {&PPU.Window1Left, &PPU.Window1Right, &PPU.Window2Left,
                                           &PPU.Window2Right};
                *edges[address - 0x2126] = value;
                PPU.RecomputeClipWindows = 1;
            }
            break;
        case REG_WBGLOG:
            if (value != old) {
                KvrFlushPendingLines();
                // Two bits per target choose how TargetMask joins the windows when both are
                // enabled: or, and, xor, xnor.
                for (int i = 0; i < 4; i++) PPU.ClipWindowOverlapLogic[i] = (value >> (2 * i)) & 3;
                PPU.RecomputeClipWindows = 1;
            }
            break;
        case REG_WOBJLOG:
            if (value != old) {
                KvrFlushPendingLines();
                PPU.ClipWindowOverlapLogic[4] = value & 3;
                PPU.ClipWindowOverlapLogic[5] = (value >> 2) & 3;
                PPU.RecomputeClipWindows = 1;
            }
            break;
        case REG_TM:
        case REG_TS:
        case REG_TMW:
        case REG_TSW:
        case REG_CGWSEL:
            if (value != old) {
                KvrFlushPendingLines();
                // Nothing is decoded here: BuildScreen reads these registers from the mirror, so
                // the store at the end of the function is what makes the change take effect.
                PPU.RecomputeClipWindows = 1;
            }
            break;
        case REG_CGADSUB:
            if (value != old) KvrFlushPendingLines();
            break;
        case REG_COLDATA:
            if (value != old) {
                KvrFlushPendingLines();
                // Bits 5-7 choose which components take the 5-bit level, several at once if set:
                // 0xE0 clears all three, 0x3F sets only red to 31.
                if (value & 0x80) PPU.FixedColourBlue = value & 31;
                if (value & 0x40) PPU.FixedColourGreen = value & 31;
                if (value & 0x20) PPU.FixedColourRed = value & 31;
            }
            break;
        case REG_SETINI:
            // Pseudo-high-resolution, OBJ interlace and EXTBG change the
            // picture from the next line on.
            if (value != old) {
                KvrFlushPendingLines();
                // VRAMWritable compares the line counter with this height, so it also moves the
                // point from which VRAM takes writes.
                PPU.ScreenHeight = (value & 4) ? 239 : 224;
            }
            break;
        default:
            if (address >= 0x2134 && address <= 0x213F) return;  // read-only: not stored
            break;
    }
    // Runs after the switch so that each case could still compare with the old byte.
    old = value;
}

}  // namespace

// The data ports take most writes (DMA and HDMA streams): they skip the
// general switch and its frame.
void KvrWritePPURegister(uint8_t value, uint16_t address) {
    switch (address) {
        case REG_VMDATAL:
            return WriteVRAMPort<0>(value, address);
        case REG_VMDATAH:
            return WriteVRAMPort<1>(value, address);
        case REG_CGDATA:
            return WriteCGRAM(value, address);
        case REG_OAMDATA:
            return WriteOAM(value, address);  // stores its own mirror byte, or drops the write
        default:
            return WriteControlRegister(value, address);
    }
}

// Gives the function that KvrWritePPURegister would call for this address, for use without a new
// lookup per byte. The two switches must list the same ports.
KvrRegisterWriter KvrPPUWriterFor(uint16_t address) {
    switch (address) {
        case REG_VMDATAL:
            return WriteVRAMPort<0>;
        case REG_VMDATAH:
            return WriteVRAMPort<1>;
        case REG_CGDATA:
            return WriteCGRAM;
        case REG_OAMDATA:
            return WriteOAM;
        default:
            return WriteControlRegister;
    }
}

uint8_t KvrReadPPURegister(uint16_t address) {
    // Reads move the ports' addresses and latches.
    KvrPictureChanged();
    switch (address) {
        case REG_OAMADDL:
            return static_cast<uint8_t>(PPU.OAMAddr);
        case REG_OAMADDH:
            return static_cast<uint8_t>(((PPU.OAMAddr >> 8) & 1) | (PPU.OAMPriorityRotation << 7));
        case REG_VMADDL:
            return static_cast<uint8_t>(PPU.GAddress);
        case REG_VMADDH:
            return static_cast<uint8_t>(PPU.GAddress >> 8);
        case REG_CGADD:
            return PPU.CGADD;
        case REG_MPYL:
        case REG_MPYM:
        case REG_MPYH:
            if (PPU.Need16x8Mulitply) {
                // A signed 16-bit by signed 8-bit product, using the high byte of MatrixB. 256
                // times -2 is -512, read back as 0x00, 0xFE, 0xFF from low to high. The result
                // stays in the mirror until a factor changes.
                const int32_t r = static_cast<int32_t>(PPU.MatrixA) * (PPU.MatrixB >> 8);
                Mirror(REG_MPYL) = static_cast<uint8_t>(r);
                Mirror(REG_MPYM) = static_cast<uint8_t>(r >> 8);
                Mirror(REG_MPYH) = static_cast<uint8_t>(r >> 16);
                PPU.Need16x8Mulitply = 0;
            }
            return Mirror(address);
        case REG_SLHV:
            PPU.HVBeamCounterLatched = 1;
            PPU.VBeamPosLatched = static_cast<uint16_t>(CPU.V_Counter);
            // Scales the cycle within the line to 341 dots: 682 cycles of 1364 give 170. The
            // 64-bit product cannot overflow, and an H_Max of 0 yields 0 instead of a division by
            // zero.
            PPU.HBeamPosLatched = static_cast<uint16_t>(
                Settings.H_Max > 0 ? (static_cast<int64_t>(CPU.Cycles) * 341) / Settings.H_Max : 0);
            KvrClearIRQ(IRQ_FROM_HTIMER | IRQ_FROM_VTIMER);
            return 0;
        case REG_RDOAM: {
            uint8_t v;
            // The address register can reach 0x1FF, while sprite memory has 0x110 words, so reads
            // wrap where writes are dropped.
            const uint32_t a = PPU.OAMAddr % 0x110;
            if (!PPU.OAMReadFlip) {
                v = PPU.OAMData[a * 2];
            } else {
                v = PPU.OAMData[a * 2 + 1];
                PPU.OAMAddr = static_cast<uint16_t>(a + 1 == 0x110 ? 0 : a + 1);
            }
            PPU.OAMReadFlip ^= 1;
            return v;
        }
        case REG_RDVRAML:
            return ReadVRAM(false);
        case REG_RDVRAMH:
            return ReadVRAM(true);
        case REG_RDCGRAM: {
            uint8_t v;
            // Reads have their own toggle but share CGADD with writes, so reading a high byte also
            // moves the place of the next write.
            if (!PPU.CGFLIPRead) {
                v = static_cast<uint8_t>(PPU.CGDATA[PPU.CGADD]);
            } else {
                v = static_cast<uint8_t>(PPU.CGDATA[PPU.CGADD] >> 8);
                PPU.CGADD++;
            }
            PPU.CGFLIPRead ^= 1;
            return v;
        }
        case REG_OPHCT: {
            // Successive reads give the low and the high byte of the latched position in turn; a
            // read of REG_STAT78 makes the next one low again.
            const uint8_t v = PPU.HBeamFlip ? static_cast<uint8_t>(PPU.HBeamPosLatched >> 8)
                                            : static_cast<uint8_t>(PPU.HBeamPosLatched);
            PPU.HBeamFlip ^= 1;
            return v;
        }
        case REG_OPVCT: {
            const uint8_t v = PPU.VBeamFlip ? static_cast<uint8_t>(PPU.VBeamPosLatched >> 8)
                                            : static_cast<uint8_t>(PPU.VBeamPosLatched);
            PPU.VBeamFlip ^= 1;
            return v;
        }
        case REG_STAT77:
            return static_cast<uint8_t>((PPU.TimeOver ? 0x80 : 0) | (PPU.RangeOver ? 0x40 : 0));
        case REG_STAT78:
            PPU.HBeamFlip = PPU.VBeamFlip = 0;
            return static_cast<uint8_t>((Settings.PAL ? 0x10 : 0) | (Mirror(REG_STAT78) & 0xC0));
        default:
            return Mirror(address);
    }
}

// Puts registers, render state and mirror into the start condition. The order matters in places:
// the palette must be filled before the colour tables are built from it, and the mirror is set
// last from the decoded values.
void KvrResetVideoRegisters() {
    KvrForgetPicture();
    PPU.BGMode = PPU.BG3Priority = PPU.Brightness = PPU.GHight = 0;
    PPU.GInc = 1;
    PPU.GAddress = PPU.GFullGraphicCount = PPU.GShift = 0;
    PPU.GMask1 = 0;
    std::memset(PPU.Layer, 0, sizeof PPU.Layer);
    for (int t = 0; t < 6; t++) {
        PPU.ClipWindowOverlapLogic[t] = PPU.ClipWindow1Enable[t] = PPU.ClipWindow2Enable[t] = 0;
        PPU.ClipWindow1Inside[t] = PPU.ClipWindow2Inside[t] = 1;
    }
    PPU.CGFLIP = 0;
    for (uint32_t i = 0; i < 256; i++) {
        // A start palette made from the index: bits 0-2 go to red, 3-5 to green, 6-7 to blue, each
        // at the top of its five bits. Entry 255 is 0x639C.
        PPU.CGDATA[i] =
            static_cast<uint16_t>(((i & 7) << 2) | (((i >> 3) & 7) << 7) | (((i >> 6) & 3) << 13));
    }
    PPU.FirstSprite = 0;
    std::memset(PPU.OBJ, 0, sizeof PPU.OBJ);
    PPU.OAMPriorityRotation = PPU.OAMFlip = 0;
    PPU.OAMAddr = 0;
    PPU.IRQVBeamPos = PPU.IRQHBeamPos = PPU.VBeamPosLatched = PPU.HBeamPosLatched = 0;
    PPU.HBeamFlip = PPU.VBeamFlip = PPU.HVBeamCounterLatched = 0;
    PPU.MatrixA = PPU.MatrixB = PPU.MatrixC = PPU.MatrixD = PPU.CentreX = PPU.CentreY = 0;
    PPU.CGADD = 0;
    PPU.FixedColourRed = PPU.FixedColourGreen = PPU.FixedColourBlue = 0;
    PPU.SavedOAMAddr = 0;
    PPU.ScreenHeight = 224;
    PPU.WRAM = 0;
    PPU.BG_Forced = 0;
    PPU.ForcedBlanking = 1;
    PPU.OBJSizeSelect = 0;
    PPU.OBJNameSelect = PPU.OBJNameBase = 0;
    PPU.OAMReadFlip = 0;
    std::memset(PPU.OAMData, 0, sizeof PPU.OAMData);
    PPU.VTimerEnabled = PPU.HTimerEnabled = 0;
    PPU.HTimerPosition = static_cast<int16_t>(Settings.H_Max + 1);
    PPU.Mosaic = 0;
    std::memset(PPU.BGMosaic, 0, sizeof PPU.BGMosaic);
    PPU.Mode7HFlip = PPU.Mode7VFlip = PPU.Mode7Repeat = 0;
    // Left beyond right is an empty window, as WindowRegion treats it.
    PPU.Window1Left = 1;
    PPU.Window1Right = 0;
    PPU.Window2Left = 1;
    PPU.Window2Right = 0;
    PPU.RecomputeClipWindows = 1;
    PPU.CGFLIPRead = 0;
    PPU.Need16x8Mulitply = 0;

    IPPU.ColorsChanged = 1;
    IPPU.HDMA = 0;
    IPPU.HDMAStarted = 0;
    IPPU.MaxBrightness = 0;
    IPPU.OBJChanged = 1;
    IPPU.RenderThisFrame = 1;
    IPPU.DirectColourStale = 1;
    IPPU.SkippedFrames = 0;
    IPPU.FrameSkip = 0;
    // One flag for each tile that fits into 64 KB of VRAM at 16, 32 and 64 bytes per tile.
    static const uint32_t kFlagBytes[3] = {4096, 2048, 1024};
    for (int i = 0; i < 3; i++)
        if (IPPU.TileCached[i]) std::memset(IPPU.TileCached[i], 0, kFlagBytes[i]);
    IPPU.FirstVRAMRead = 0;
    IPPU.LatchedInterlace = IPPU.Field = IPPU.WeaveFields = 0;
    IPPU.DoubleWidthPixels = 0;
    IPPU.RenderedScreenWidth = 256;
    IPPU.RenderedScreenHeight = 224;
    IPPU.ScreenColors = IPPU.ColourLevels[ColourLevel()];
    // Each entry first holds its own index. With 16-bit output the refresh below replaces them
    // with real colours, as all levels are marked stale; otherwise the indices stay.
    for (uint32_t i = 0; i < 256; i++) IPPU.ScreenColors[i] = static_cast<uint16_t>(i);
    IPPU.StaleColourLevels = 0xFFFF;
    KvrRefreshColours();
    IPPU.CurrentLine = IPPU.PreviousLine = 0;
    // A band count of 0 stands for a whole visible line, so no layer is clipped until the windows
    // are computed.
    std::memset(IPPU.Clip, 0, sizeof IPPU.Clip);
    IPPU.AloneClipStale = 1;

    if (Memory.FillRAM) {
        // Fills each 256-byte page below 0x8000 with its own page number, then clears the three
        // register pages.
        for (uint32_t n = 0; n < 0x80; n++)
            std::memset(Memory.FillRAM + n * 0x100, static_cast<int>(n), 0x100);
        std::memset(Memory.FillRAM + 0x2100, 0, 0x100);
        std::memset(Memory.FillRAM + 0x4200, 0, 0x100);
        std::memset(Memory.FillRAM + 0x4000, 0, 0x100);
        // Keep the mirror in step with the decoded reset state, so that the
        // "if changed" comparisons see what is really in force.
        Memory.FillRAM[REG_INIDISP] = 0x80;
        Memory.FillRAM[REG_WH0] = PPU.Window1Left;
        Memory.FillRAM[REG_WH2] = PPU.Window2Left;
    }
}
