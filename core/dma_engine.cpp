#include "core/dma_engine.h"

#include <cstring>

#include "audio/sound_cpu.h"
#include "chips/sa1.h"
#include "core/bus.h"
#include "core/cpu65c816.h"
#include "core/memory_map.h"
#include "core/registers.h"
#include "core/settings.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

SDMA DMAChannels[8];

namespace {

// B-bus port offsets of one transfer unit, per pattern, and the unit size.
constexpr uint8_t kPortOffset[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};
constexpr uint8_t kUnitSize[8] = {1, 2, 2, 4, 4, 2, 2, 4};

// Type-1 character conversion writes its tiles here and the transfer reads them back.
constexpr uint32_t kConversionScratch = 0x7F0000;
constexpr uint32_t kConversionSpace = KVR_ROM_SIZE - kConversionScratch;

// The B-bus address is 8 bits: units that start near $21FF wrap to $2100.
inline uint16_t PortAddress(uint8_t port, uint8_t offset) {
    return static_cast<uint16_t>(0x2100 | static_cast<uint8_t>(port + offset));
}

inline uint8_t ByteAt(uintptr_t base, uint32_t offset) {
    return reinterpret_cast<const uint8_t*>(base + (offset & 0xFFFF))[0];
}

inline uintptr_t BlockBase(uint32_t address) {
    return reinterpret_cast<uintptr_t>(KvrBlockBasePointer(address & 0xFFFFFF));
}

// Bitmap to bit-plane tiles for an SA-1 transfer into VRAM; fills the scratch
// area with up to count bytes.
void ConvertBitmapCharacters(const SDMA& d, uint32_t count) {
    const uint8_t format = Memory.FillRAM[0x2231];
    const uint32_t depth = (format & 3) == 0 ? 8 : (format & 3) == 1 ? 4 : 2;
    const uint32_t perLine = 1u << ((format >> 2) & 7);  // characters per bitmap line
    const uint32_t lineBytes = perLine * depth;
    const uint32_t rowBytes = lineBytes * 8;
    const uint32_t tileBytes = depth * 8;
    const uint32_t rowStart = d.SourceAddress / rowBytes * rowBytes;
    uintptr_t base = BlockBase((d.SourceBank << 16) | rowStart);
    if (!base) base = reinterpret_cast<uintptr_t>(Memory.ROM);

    uint8_t* out = Memory.ROM + kConversionScratch;
    const uint32_t limit = count < kConversionSpace ? count : kConversionSpace;
    uint32_t character = (d.SourceAddress % rowBytes) / tileBytes;
    uint32_t row = rowStart;
    const uint8_t pixelMask = static_cast<uint8_t>((1u << depth) - 1);

    for (uint32_t produced = 0; produced < limit;) {
        uint8_t tile[64] = {};
        for (uint32_t y = 0; y < 8; y++) {
            uint8_t plane[8] = {};
            const uint32_t line = row + y * lineBytes + character * depth;
            for (uint32_t b = 0; b < depth; b++) {
                const uint8_t byte = ByteAt(base, line + b);
                for (uint32_t shift = 0; shift < 8; shift += depth) {
                    const uint8_t pixel = static_cast<uint8_t>((byte >> shift) & pixelMask);
                    for (uint32_t k = 0; k < depth; k++)
                        plane[k] = static_cast<uint8_t>((plane[k] << 1) | ((pixel >> k) & 1));
                }
            }
            for (uint32_t k = 0; k < depth; k++) tile[(k >> 1) * 16 + 2 * y + (k & 1)] = plane[k];
        }
        const uint32_t n = limit - produced < tileBytes ? limit - produced : tileBytes;
        std::memcpy(out + produced, tile, n);
        produced += n;
        if (++character == perLine) {
            character = 0;
            row += rowBytes;
        }
    }
}

// Channels that HDMA has used since a general transfer looked: a channel
// has one set of registers, and HDMA on it stops a general transfer there.
uint8_t gHDMAUsed;

// The line events a transfer has passed: the sound CPU first catches up, as
// the loop does before an event. A transfer that outlasts the frame leaves
// the lines past its end to the next frame's start, so every frame keeps its
// own V-blank; the bound only guards against an event handler that never
// moves on.
void RunPassedEvents() {
    if (IAPU.APUExecuting) KvrAPURunTo(CPU.Cycles);
    for (int guard = 0; CPU.Cycles > CPU.NextEvent && !(CPU.Flags & FLAG_FRAME_END) && guard < 4096; guard++)
        KvrScanlineEvent();
}

// Returns the bytes moved: all of them unless HDMA on the channel stopped it.
uint32_t RunAToB(SDMA& d, uint8_t bit, uint32_t count, int step) {
    uintptr_t base = BlockBase((d.SourceBank << 16) | d.SourceAddress);
    uint16_t index = d.SourceAddress;
    // The conversion state outlives the cartridge that set it: only an SA-1
    // cartridge converts (others DMA plain graphics from banks $40-$4F).
    if (d.PortIndex == 0x18 && Settings.SA1Enabled && SA1.SA1CharRow && d.SourceBank >= 0x40 &&
        d.SourceBank <= 0x4F) {
        ConvertBitmapCharacters(d, count);
        base = reinterpret_cast<uintptr_t>(Memory.ROM + kConversionScratch);
        index = 0;
    }
    if (!base) base = reinterpret_cast<uintptr_t>(Memory.ROM);

    if (d.Pattern > 4) {
        CPU.Cycles += static_cast<int32_t>(count * 8);
        d.SourceAddress = static_cast<uint16_t>(d.SourceAddress + step * static_cast<int32_t>(count));
        RunPassedEvents();
        return count;
    }
    // The ports of one unit, worked out once per transfer.
    uint16_t ports[4];
    for (uint32_t k = 0; k < 4; k++) ports[k] = PortAddress(d.PortIndex, kPortOffset[d.Pattern][k]);
    const uint32_t unitMask = kUnitSize[d.Pattern] - 1u;
    const uint8_t* bank = reinterpret_cast<const uint8_t*>(base);
    // A unit that only feeds the VRAM data ports is moved as a block.
    uint8_t highOf[4];
    bool toVRAM = true;
    KvrPortWriter writers[4];
    for (uint32_t k = 0; k <= unitMask; k++) {
        writers[k] = KvrBusWriterFor(ports[k]);
        highOf[k] = ports[k] == REG_VMDATAH;
        toVRAM = toVRAM && (ports[k] == REG_VMDATAL || ports[k] == REG_VMDATAH);
    }
    // Eight cycles a byte, the bytes up to each line event before the event:
    // a byte lands on the line it is moved on (in V-blank or not, after the
    // HDMA of that line or before).
    uint32_t n = 0;
    while (n < count && !(gHDMAUsed & bit)) {
        uint32_t run = count - n;
        if (!(CPU.Flags & FLAG_FRAME_END)) {
            const int64_t untilEvent = (static_cast<int64_t>(CPU.NextEvent) - CPU.Cycles + 8) / 8;
            if (untilEvent < run) run = untilEvent > 1 ? static_cast<uint32_t>(untilEvent) : 1;
        }
        CPU.Cycles += static_cast<int32_t>(run * 8);
        if (toVRAM) {
            index = KvrWriteVRAMRun(bank, index, step, highOf, unitMask, n, run);
            n += run;
        } else {
            for (const uint32_t end = n + run; n < end; n++) {
                writers[n & unitMask](bank[index], ports[n & unitMask]);
                index = static_cast<uint16_t>(index + step);
            }
        }
        RunPassedEvents();
    }
    d.SourceAddress = static_cast<uint16_t>(d.SourceAddress + step * static_cast<int32_t>(n));
    return n;
}

uint32_t RunBToA(SDMA& d, uint8_t bit, uint32_t count, int step) {
    if (d.Pattern > 4) return count;
    const uint8_t* offsets = kPortOffset[d.Pattern];
    const uint32_t unit = kUnitSize[d.Pattern];
    const uint32_t bank = static_cast<uint32_t>(d.SourceBank) << 16;
    uint32_t n = 0;
    while (n < count && !(gHDMAUsed & bit)) {
        for (uint32_t k = 0; k < unit && n < count; k++, n++) {
            const uint8_t value = KvrReadBusRegister(PortAddress(d.PortIndex, offsets[k]));
            KvrSetByte(value, bank | d.SourceAddress);
            d.SourceAddress = static_cast<uint16_t>(d.SourceAddress + step);
        }
        if (CPU.Cycles >= CPU.NextEvent && !(CPU.Flags & FLAG_FRAME_END)) KvrScanlineEvent();
    }
    return n;
}

void RunChannel(int channel) {
    CPU.InDMA = 1;
    SDMA& d = DMAChannels[channel];
    const uint8_t bit = static_cast<uint8_t>(1 << channel);
    const uint32_t count = d.ByteCount ? d.ByteCount : 0x10000;
    const int step = d.FixedSource ? 0 : d.StepDown ? -1 : 1;

    if ((d.PortIndex == 0x18 || d.PortIndex == 0x19) && IPPU.RenderThisFrame) KvrFlushPendingLines();

    const uint32_t moved = d.ToCPU ? RunBToA(d, bit, count, step) : RunAToB(d, bit, count, step);

    // The count register counts down to 0; a transfer that HDMA stopped
    // keeps the bytes it still had to move.
    const uint16_t left = static_cast<uint16_t>(count - moved);
    uint8_t* regs = Memory.FillRAM + 0x4300 + 16 * channel;
    regs[2] = static_cast<uint8_t>(d.SourceAddress);
    regs[3] = static_cast<uint8_t>(d.SourceAddress >> 8);
    regs[5] = static_cast<uint8_t>(left);
    regs[6] = static_cast<uint8_t>(left >> 8);
    d.ByteCount = left;
    d.DataAddress = left;
    CPU.InDMA = 0;
}

// The channel's data location from DataBank:DataAddress; false when the
// block cannot be read directly.
bool DeriveHDMAData(int channel) {
    const SDMA& d = DMAChannels[channel];
    SHDMAData& h = DMAChannels[channel].HDMA;
    h.base = BlockBase((d.DataBank << 16) | d.DataAddress);
    h.cursor = h.entryStart = d.DataAddress;
    return h.base != 0;
}

}  // namespace

void KvrRunDMAChannel(int channel) {
    if (channel < 0 || channel > 7 || CPU.InDMA) return;
    gHDMAUsed &= static_cast<uint8_t>(~(1u << channel));
    RunChannel(channel);
}

void KvrRunDMAChannels(uint8_t mask) {
    if (CPU.InDMA) return;
    gHDMAUsed = 0;
    for (int c = 0; c < 8; c++) {
        const uint8_t bit = static_cast<uint8_t>(1 << c);
        // A channel that HDMA used while the earlier ones ran is not started.
        if ((mask & bit) && !(gHDMAUsed & bit)) RunChannel(c);
    }
}

void KvrStartHDMA() {
    IPPU.HDMA = Settings.HDMADisabled ? 0 : Memory.FillRAM[REG_HDMAEN];
    gHDMAUsed |= IPPU.HDMA;
    IPPU.HDMAStarted = 1;
    for (int c = 0; c < 8; c++) {
        if (IPPU.HDMA & (1 << c)) {
            DMAChannels[c].LinesLeft = 0;
            DMAChannels[c].EntryStart = 1;
            DMAChannels[c].TableCursor = DMAChannels[c].SourceAddress;
        }
        DMAChannels[c].HDMA.base = 0;
    }
}

uint8_t KvrRunHDMALine(uint8_t mask) {
    gHDMAUsed |= mask;
    for (int c = 0; c < 8; c++) {
        const uint8_t bit = static_cast<uint8_t>(1 << c);
        if (!(mask & bit)) continue;
        SDMA& d = DMAChannels[c];
        SHDMAData& h = DMAChannels[c].HDMA;
        const uint32_t tableBank = static_cast<uint32_t>(d.SourceBank) << 16;

        if (d.LinesLeft == 0) {
            const uint8_t n = KvrGetByte(tableBank | d.TableCursor);
            if (n == 0x80) {
                d.OncePerEntry = 1;
                d.LinesLeft = 128;
            } else {
                d.OncePerEntry = !(n & 0x80);
                d.LinesLeft = n & 0x7F;
            }
            if (d.LinesLeft == 0) {
                if (h.base) d.DataAddress = static_cast<uint16_t>(d.DataAddress + (h.cursor - h.entryStart));
                Memory.FillRAM[0x4305 + 16 * c] = static_cast<uint8_t>(d.DataAddress);
                Memory.FillRAM[0x4306 + 16 * c] = static_cast<uint8_t>(d.DataAddress >> 8);
                mask &= static_cast<uint8_t>(~bit);
                continue;
            }
            d.TableCursor++;
            d.EntryStart = 1;
            if (d.Indirect) {
                d.DataBank = Memory.FillRAM[0x4307 + 16 * c];
                d.DataAddress = KvrGetWord(tableBank | d.TableCursor);
                d.TableCursor += 2;
            } else {
                d.DataBank = d.SourceBank;
                d.DataAddress = d.TableCursor;
            }
            DeriveHDMAData(c);
        }

        if (!h.base && !DeriveHDMAData(c)) {
            mask &= static_cast<uint8_t>(~bit);
            continue;
        }

        if (!d.OncePerEntry || d.EntryStart) {
            const uint8_t pattern = d.Pattern & 7;
            const uint8_t unit = kUnitSize[pattern];
            for (uint8_t k = 0; k < unit; k++)
                KvrWriteBusRegister(ByteAt(h.base, static_cast<uint16_t>(h.cursor + k)),
                                    PortAddress(d.PortIndex, kPortOffset[pattern][k]));
            h.cursor = static_cast<uint16_t>(h.cursor + unit);
            CPU.Cycles += 8 * unit;
            if (!d.Indirect) d.TableCursor = static_cast<uint16_t>(d.TableCursor + unit);
            d.EntryStart = 0;
        }
        d.LinesLeft--;
    }
    return mask;
}

void KvrResetDMA() {
    for (int c = 0; c < 8; c++) {
        SDMA& d = DMAChannels[c];
        d.ToCPU = 0;
        d.Indirect = 0;
        d.FixedSource = 1;
        d.StepDown = 0;
        d.Pattern = 0xFF;
        d.SourceBank = 0xFF;
        d.SourceAddress = 0xFFFF;
        d.TableCursor = 0xFFFF;
        d.PortIndex = 0xFF;
        d.ByteCount = 0xFFFF;
        DMAChannels[c].HDMA.base = 0;
        uint8_t* regs = Memory.FillRAM + 0x4300 + 16 * c;
        std::memset(regs, 0xFF, 12);
        regs[15] = 0xFF;
    }
}
