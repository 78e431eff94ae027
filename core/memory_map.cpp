/*
 * Resolves the main CPU's accesses through tables of 4 KiB blocks, where an entry is either a
 * plain base address or a small marker for something that needs a handler. Init allocates the
 * padded buffers and fills the tables with MARK_NONE, so a cartridge layout has to replace those
 * entries before ROM can be reached. The marker functions charge CPU.Cycles and forward to
 * registers, the DSP-1, battery RAM or BWRAM. KvrSetPCBase and the pointer lookups turn the same
 * entries into host pointers, which lets fetches and DMA work without the handlers.
 */
#include "core/memory_map.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "chips/dsp1.h"
#include "chips/sa1.h"
#include "chips/superfx.h"
#include "core/bus.h"
#include "core/cpu_io.h"
#include "core/cpu_step.h"
#include "core/settings.h"
#include "video/ppu_registers.h"
#include "video/renderer.h"

SMemory Memory;

namespace {

// Slack around the buffers a fetch or block base can point into (see the header).
constexpr size_t kFrontPad = 0x8000;
// The tail covers accesses that run a few bytes past a 64 KiB span: a base at RAM + $10000 may
// reach RAM + $20003, and the allocation ends at RAM + $20010.
constexpr size_t kTailPad = 0x10;

struct Allocation {
    uint8_t* start = nullptr;
    size_t size = 0;
};
Allocation gRAM, gSRAM, gFillROM, gVRAM;

// Records the whole block, padding included, for KvrInsideMemoryBuffers, but returns the address
// after the front padding. calloc makes the contents zero, which ROMPristine relies on.
uint8_t* Allocate(Allocation& a, size_t front, size_t body) {
    a.size = front + body + kTailPad;
    a.start = static_cast<uint8_t*>(std::calloc(a.size, 1));
    return a.start ? a.start + front : nullptr;
}

// Index of a HiROM battery-RAM byte: 8 KiB per bank, chosen by the low bank bits.
inline uint32_t HiROMSRAMIndex(uint32_t address) {
    // Example: $316000 gives 0 for the offset plus $10000 >> 3 = $2000 for the bank. With a 32 KiB
    // mask that is byte $2000; with an 8 KiB mask it wraps to byte 0.
    return (((address & 0x7FFF) - 0x6000 + ((address & 0xF0000) >> 3)) & Memory.SRAMMask);
}

// The BWRAM window covers 8 KiB; only $6000-$7FFF of a bank address it directly.
inline uint32_t BWRAMIndex(uint32_t address) { return ((address & 0x7FFF) - 0x6000) & 0x1FFF; }

// A main-CPU write into the SA-1's memory lets a waiting SA-1 run.
inline void WakeSA1() {
    if (Settings.SA1Enabled) SA1.SA1Executing = !SA1.SA1Halted;
}

// Does the access without charging time, so that the byte and word readers can each add their cost
// once, up front.
uint8_t ReadMarkerByte(uint32_t address, uintptr_t marker) {
    const uint16_t a = static_cast<uint16_t>(address);
    switch (marker) {
        case MARK_PPU:
            return KvrReadBusRegister(a);
        case MARK_CPU:
            return KvrReadIORegister(a);
        case MARK_DSP:
            return KvrDSP1ReadByte(a);
        case MARK_LOROM_SRAM:
        case MARK_SA1RAM:
            return Memory.SRAM[address & Memory.SRAMMask];
        case MARK_HIROM_SRAM:
            return Memory.SRAM[HiROMSRAMIndex(address)];
        case MARK_BWRAM_READ:
        case MARK_BWRAM:
            // Before an SA-1 cartridge there is no BWRAM: read as nothing.
            return Memory.BWRAM ? Memory.BWRAM[BWRAMIndex(address)] : 0;
        default:
            return 0;
    }
}

// Cost of one byte in master cycles. Picture registers add nothing here while CPU.InDMA is set.
int ByteCost(uintptr_t marker) {
    switch (marker) {
        case MARK_PPU:
            return CPU.InDMA ? 0 : 6;
        case MARK_CPU:
            return 6;
        default:
            return 8;
    }
}

}  // namespace

// Stops at the first allocation that fails and returns false. The tile caches are allocated only
// when still null, but their flags are cleared on each call.
bool SMemory::Init() {
    if (!(RAM = Allocate(gRAM, 0, KVR_RAM_SIZE))) return false;
    if (!(SRAM = Allocate(gSRAM, kFrontPad, KVR_SRAM_STORAGE))) return false;
    if (!(VRAM = Allocate(gVRAM, 0, KVR_VRAM_SIZE))) return false;
    if (!(FillRAM = Allocate(gFillROM, kFrontPad, KVR_FILLRAM_SIZE + KVR_ROM_SIZE))) return false;
    // ROM directly follows the register mirror in one allocation, so a base of ROM - $8000, which
    // maps address $8000 to the first ROM byte, is still a valid pointer: it equals FillRAM.
    ROM = FillRAM + KVR_FILLRAM_SIZE;
    ROMPristine = true;
    std::memset(SRAM, 0xAA, KVR_SRAM_STORAGE);
    BWRAM = nullptr;

    static const size_t cacheSize[3] = {0x80000, 0x40000, 0x20000};
    static const size_t flagSize[3] = {4096, 2048, 1024};
    for (int i = 0; i < 3; i++) {
        if (!IPPU.TileCache[i]) IPPU.TileCache[i] = static_cast<uint8_t*>(std::calloc(cacheSize[i], 1));
        if (!IPPU.TileCached[i]) IPPU.TileCached[i] = static_cast<uint8_t*>(std::calloc(flagSize[i], 1));
        if (!IPPU.TileCache[i] || !IPPU.TileCached[i]) return false;
        std::memset(IPPU.TileCached[i], 0, flagSize[i]);
    }

    // FillRAM is indexed by the full 16-bit address, so this window is the mirror of $3000 and up,
    // shared with the main CPU.
    SuperFX.RegisterWindow = FillRAM + 0x3000;
    SuperFX.RAM = SRAM;
    // Both processors see bank $71 as the second 64 KiB of the storage.
    SuperFX.RAMBanks = KVR_SRAM_STORAGE / 0x10000;
    SuperFX.ROM = ROM;
    SuperFX.ROMBanks = 64;

    for (uint32_t i = 0; i < KVR_NUM_BLOCKS; i++) {
        // Until a layout fills the maps, reads give 0 and writes are dropped.
        Map[i] = WriteMap[i] = MARK_NONE;
        MemorySpeed[i] = 8;
    }
    return true;
}

// Compares as integers because ordering pointers into different allocations is not defined in C++.
bool KvrInsideMemoryBuffers(const uint8_t* p, size_t n) {
    const uintptr_t q = reinterpret_cast<uintptr_t>(p);
    for (const Allocation* a : {&gRAM, &gSRAM, &gFillROM, &gVRAM}) {
        const uintptr_t s = reinterpret_cast<uintptr_t>(a->start);
        if (a->start && q >= s && q + n <= s + a->size) return true;
    }
    return false;
}

uint8_t KvrGetByteMarker(uint32_t address, uintptr_t marker) {
    CPU.Cycles += ByteCost(marker);
    return ReadMarkerByte(address, marker);
}

// Both bytes are charged before the first read. For registers the second address wraps inside the
// bank; for RAM markers it is simply address + 1, and the index function does the wrapping.
uint16_t KvrGetWordMarker(uint32_t address, uintptr_t marker) {
    CPU.Cycles += 2 * ByteCost(marker);
    switch (marker) {
        case MARK_PPU:
        case MARK_CPU:
        case MARK_DSP: {
            const uint8_t lo = ReadMarkerByte(address, marker);
            const uint8_t hi = ReadMarkerByte((address & 0xFF0000) | ((address + 1) & 0xFFFF), marker);
            return static_cast<uint16_t>(lo | (hi << 8));
        }
        case MARK_BWRAM_READ:
            return 0;
        default: {
            const uint8_t lo = ReadMarkerByte(address, marker);
            return static_cast<uint16_t>(lo | (ReadMarkerByte(address + 1, marker) << 8));
        }
    }
}

void KvrSetByteMarker(uint8_t value, uint32_t address, uintptr_t marker) {
    CPU.Cycles += ByteCost(marker);
    const uint16_t a = static_cast<uint16_t>(address);
    switch (marker) {
        case MARK_PPU:
            KvrWriteBusRegister(value, a);
            return;
        case MARK_CPU:
            KvrWriteIORegister(value, a);
            return;
        case MARK_DSP:
            KvrDSP1WriteByte(value, a);
            return;
        case MARK_LOROM_SRAM:
            // A mask of 0 means no battery RAM. Without this test each write would land in SRAM[0]
            // and mark the save data as changed.
            if (Memory.SRAMMask) {
                Memory.SRAM[address & Memory.SRAMMask] = value;
                CPU.SRAMModified = 1;
            }
            return;
        case MARK_HIROM_SRAM:
            if (Memory.SRAMMask) {
                Memory.SRAM[HiROMSRAMIndex(address)] = value;
                CPU.SRAMModified = 1;
            }
            return;
        case MARK_BWRAM_READ:
        case MARK_SA1RAM:
            Memory.SRAM[a] = value;
            WakeSA1();
            return;
        case MARK_BWRAM:
            if (Memory.BWRAM) {
                Memory.BWRAM[BWRAMIndex(address)] = value;
                CPU.SRAMModified = 1;
            }
            return;
        default:
            return;
    }
}

// The low byte goes out before the high byte, which matters for registers that act on a write.
// Each case adds its own cycles before storing.
void KvrSetWordMarker(uint16_t value, uint32_t address, uintptr_t marker) {
    const uint8_t lo = static_cast<uint8_t>(value), hi = static_cast<uint8_t>(value >> 8);
    const uint16_t a = static_cast<uint16_t>(address);
    switch (marker) {
        case MARK_PPU:
        case MARK_CPU:
        case MARK_DSP:
            CPU.Cycles += 2 * ByteCost(marker);
            if (marker == MARK_PPU) {
                KvrWriteBusRegister(lo, a);
                KvrWriteBusRegister(hi, static_cast<uint16_t>(a + 1));
            } else if (marker == MARK_CPU) {
                KvrWriteIORegister(lo, a);
                KvrWriteIORegister(hi, static_cast<uint16_t>(a + 1));
            } else {
                KvrDSP1WriteByte(lo, a);
                KvrDSP1WriteByte(hi, static_cast<uint16_t>(a + 1));
            }
            return;
        case MARK_LOROM_SRAM:
            CPU.Cycles += 16;
            if (Memory.SRAMMask) {
                Memory.SRAM[address & Memory.SRAMMask] = lo;
                // Each byte is masked separately: with a mask of $1FFF, a word written at offset
                // $1FFF puts its high byte at offset 0 and not past the RAM.
                Memory.SRAM[(address + 1) & Memory.SRAMMask] = hi;
                CPU.SRAMModified = 1;
            }
            return;
        case MARK_HIROM_SRAM:
            CPU.Cycles += 16;
            if (Memory.SRAMMask) {
                Memory.SRAM[HiROMSRAMIndex(address)] = lo;
                Memory.SRAM[HiROMSRAMIndex(address + 1)] = hi;
                CPU.SRAMModified = 1;
            }
            return;
        case MARK_BWRAM_READ:
        case MARK_SA1RAM:
            CPU.Cycles += 8;
            Memory.SRAM[a] = lo;
            Memory.SRAM[static_cast<uint16_t>(a + 1)] = hi;
            WakeSA1();
            return;
        case MARK_BWRAM:
            CPU.Cycles += 16;
            if (Memory.BWRAM) {
                Memory.BWRAM[BWRAMIndex(address)] = lo;
                // A word at $7FFF wraps too: $8000 gives index 0, so the high byte stays in the 8
                // KiB window.
                Memory.BWRAM[BWRAMIndex(address + 1)] = hi;
                CPU.SRAMModified = 1;
            }
            return;
        default:
            CPU.Cycles += 16;
            return;
    }
}

// A null result means the marker has no memory behind it, and callers must check for it. Bank bits
// play no part: the base suits a 16-bit offset only.
uint8_t* KvrMarkerBasePointer(uintptr_t marker) {
    switch (marker) {
        // The mirror is indexed by the whole 16-bit address, so its own start
        // is the base: code or DMA data at $4300 reads FillRAM[$4300].
        case MARK_PPU:
        case MARK_CPU:
        case MARK_DSP:
            return Memory.FillRAM;
        case MARK_LOROM_SRAM:
        case MARK_SA1RAM:
            return Memory.SRAM;
        case MARK_HIROM_SRAM:
            // Makes $6000 the first battery byte; the $8000 bytes of front padding keep this base
            // inside the allocation.
            return Memory.SRAM - 0x6000;
        case MARK_BWRAM:
            return Memory.BWRAM ? Memory.BWRAM - 0x6000 : nullptr;
        default:
            return nullptr;
    }
}

// Sets speed, base, current position and end together, then reports the change last, when all of
// them agree. Marker blocks take a fixed speed and not the MemorySpeed entry.
void KvrSetPCBase(uint32_t address) {
    const uint32_t block = KvrBlockOf(address);
    const uintptr_t entry = Memory.Map[block];
    if (entry >= MARK_COUNT) {
        CPU.MemSpeed = Memory.MemorySpeed[block];
        CPU.PCBase = reinterpret_cast<uint8_t*>(entry);
    } else {
        uint8_t* base = KvrMarkerBasePointer(entry);
        const bool fast = entry == MARK_PPU || entry == MARK_CPU;
        CPU.MemSpeed = fast ? 6 : 8;
        // Fetching from a block without memory falls back to work RAM, so the fetch pointer is
        // never null.
        CPU.PCBase = base ? base : Memory.RAM;
    }
    CPU.MemSpeedx2 = CPU.MemSpeed * 2;
    CPU.PCS = CPU.PCBase + (address & 0xFFFF);
    CPU.PCEnd = CPU.PCBase + 0x10000;
    KvrFetchRegionChanged();
}

uint8_t* KvrBlockBasePointer(uint32_t address) {
    const uintptr_t entry = Memory.Map[KvrBlockOf(address)];
    if (entry >= MARK_COUNT) return reinterpret_cast<uint8_t*>(entry);
    return KvrMarkerBasePointer(entry);
}

uint8_t* KvrDirectPointer(uint32_t address) {
    uint8_t* base = KvrBlockBasePointer(address);
    return base ? base + (address & 0xFFFF) : nullptr;
}

// Block $800 is the first one of bank $80. This must run again after CPU.FastROMSpeed or
// BlockIsROM changes, because the speeds are copies.
void KvrApplyFastROMSpeed() {
    for (uint32_t block = 0x800; block < KVR_NUM_BLOCKS; block++)
        if (Memory.BlockIsROM[block]) Memory.MemorySpeed[block] = static_cast<uint8_t>(CPU.FastROMSpeed);
}
